"""The main window away from the product's origin: another https site a sign-in led to, a page
over plain http. The person always sees where they are, and the client's own destinations (deep
links, menu items) go to the product without the other site's help."""

import time

from harness.sandbox import wait_for
from scenarios.common import (choose_menu, colour_bands, expect, focus, offline_button,
                              second_launch, start_client)

# A page of another site that asks before it lets the person leave.
HOLDING_PAGE = ("<!doctype html><html><head><title>Sign in</title></head>"
                "<body style='margin:0;background:#fafafa'><h1>Sign in</h1><script>"
                "addEventListener('beforeunload', function (e) {"
                " e.preventDefault(); e.returnValue = 'Leave?'; return 'Leave?'; });"
                "</script></body></html>")


def click_page(sb, window):
    """A click in the middle of the web view: the page has had its user's attention, which
    the engine asks before it lets a page hold a navigation with its prompt."""
    x, y, w, h = sb.geometry(window)
    sb.xdotool("mousemove", x + w // 2, y + h // 2, "click", 1)
    time.sleep(0.3)


def open_foreign_page(sb, agent, path="/signin", host="example.com"):
    marka = sb.origin.agent_mark()
    sb.origin.fire(agent, "location.assign('https://%s%s');" % (host, path))
    return sb.origin.wait_agent(20, "the page of %s" % host, since_agent=marka, host=host,
                                path=path, top=True)


def deep_link_over_foreign_page(sb):
    """A deep link while another site's page is shown, one that holds navigations with its
    "leave this page?" prompt: the linked product page opens at once, and the product gets
    no Referer from that site."""
    sb.origin.extra_pages["/signin"] = HOLDING_PAGE
    client, window, agent = start_client(sb)
    foreign = open_foreign_page(sb, agent)
    focus(sb, window)
    click_page(sb, window)
    sb.screenshot("foreign-page")
    mark, marka = sb.origin.mark(), sb.origin.agent_mark()
    began = time.monotonic()
    rc, _, _ = second_launch(sb, "corvala://p/studio?from=link")
    expect(rc == 0, "the second launch hands over: %r" % rc)
    time.sleep(1)
    sb.screenshot("one-second-after-the-link")
    studio = sb.origin.wait_agent(10, "the linked product page over the holding page",
                                  since_agent=marka, host="corvala.app", path="/studio",
                                  top=True)
    took = time.monotonic() - began
    print("deep link over a holding foreign page: product page after %.2f s" % took)
    expect(studio.info["search"] == "?from=link", "the whole link: %r" % studio.info)
    request = sb.origin.wait_request(5, "the request of /studio", since=mark, path="/studio",
                                     host="corvala.app")
    expect(request.referer is None, "no Referer from %s: %r" % (foreign.info["href"],
                                                               request.referer))
    expect(studio.info["referrer"] == "", "the page reads no referrer: %r" % studio.info)
    time.sleep(0.5)
    sb.screenshot("deep-link-after-foreign-page")


def menu_destination_over_foreign_page(sb):
    """Go > Studio while another site's page is shown opens the product's studio, never that
    site's own /studio (which a path resolved in the page would be); Account > Sign Out there
    sends that site nothing (no logout request, nothing of its storage) and opens the
    product's sign-in page."""
    client, window, agent = start_client(sb)
    open_foreign_page(sb, agent, path="/account")
    mark, marka = sb.origin.mark(), sb.origin.agent_mark()
    choose_menu(sb, window, "Go", "Studio")
    studio = sb.origin.wait_agent(15, "the product's studio", since_agent=marka, path="/studio",
                                  top=True)
    expect(studio.info["host"] == "corvala.app", "the product's studio, not %r" %
           studio.info["href"])
    expect(not sb.origin.requests(path="/studio", host="example.com", since=mark),
           "nothing asked of example.com/studio: %s" % sb.origin.describe_log(mark))
    request = sb.origin.wait_request(5, "the request of /studio", since=mark, path="/studio")
    expect(request.referer is None, "no Referer from the other site: %r" % request.referer)

    # Sign Out there asks nothing of that site: the product's sign-in page comes.
    open_foreign_page(sb, studio, path="/account")
    mark, marka = sb.origin.mark(), sb.origin.agent_mark()
    choose_menu(sb, window, "Account", "Sign Out")
    login = sb.origin.wait_agent(15, "the product's sign-in page", since_agent=marka,
                                 path="/login", top=True)
    expect(login.info["host"] == "corvala.app", "the product's sign-in page, not %r" %
           login.info["href"])
    asked = [r for r in sb.origin.requests(host="example.com", since=mark)
             if not r.path_only.startswith("/__agent/")]
    expect(not asked, "nothing asked of example.com: %r" % asked)




# ---- where the person is --------------------------------------------------------------------

AMBER = (0xF5, 0x9E, 0x0B)  # the site bar's "Back to Corvala" button


def site_bar_button(sb, name):
    """The band of the site bar's button on the screen, or None when no bar shows."""
    bands = [b for b in colour_bands(sb, name, [AMBER], min_row=40) if b[1] - b[0] >= 10]
    return bands[0] if bands else None


def click_band(sb, band):
    top, bottom, left, right = band
    sb.xdotool("mousemove", (left + right) // 2, (top + bottom) // 2, "click", 1)


def site_bar_off_the_product(sb):
    """Another site in the main window: a native bar names it with "Back to Corvala" (the web
    view gives it its height); the button brings the product's start page back, and the bar
    goes with the other site."""
    client, window, agent = start_client(sb)
    height = agent.info["innerHeight"]
    expect(not site_bar_button(sb, "product-page-no-bar"), "no bar on the product's page")
    began = time.monotonic()
    foreign = open_foreign_page(sb, agent)
    band = wait_for(lambda: site_bar_button(sb, "site-bar"), 10,
                    "the site bar over example.com")
    print("site bar on screen %.2f s after the other site's page said hello" % (
        time.monotonic() - began))
    wait_for(lambda: sb.origin.value(foreign, "return innerHeight;") < height - 20, 5,
             lambda: "the bar takes its height from the web view: %d then %d" % (
                 height, sb.origin.value(foreign, "return innerHeight;")))
    time.sleep(0.5)
    band = site_bar_button(sb, "site-bar-settled")
    marka = sb.origin.agent_mark()
    click_band(sb, band)
    start = sb.origin.wait_agent(15, "the start page after Back to Corvala", since_agent=marka,
                                 host="corvala.app", path="/start", top=True)
    wait_for(lambda: not site_bar_button(sb, "back-on-the-product"), 5, "the bar to go")
    wait_for(lambda: sb.origin.value(start, "return innerHeight;") == height, 5,
             "the web view has its height back")


def start_page_redirected_elsewhere(sb):
    """The start page redirected to another site: the window follows (sign-in flows do) and
    names that site in the bar."""
    sb.start()
    sb.origin.rules["/start"] = {"redirect": "https://example.com/welcome"}
    marka = sb.origin.agent_mark()
    client = sb.launch()
    client.wait_window(40)
    sb.origin.wait_agent(30, "example.com after the redirect", since_agent=marka,
                         host="example.com", path="/welcome", top=True)
    wait_for(lambda: site_bar_button(sb, "redirected-elsewhere"), 10,
             "the site bar naming example.com")


def plain_http_refused(sb):
    """A main-frame page over plain http is never shown: the start page redirected to http, and
    a page going to an http address, get the client's panel instead (no http page runs), and
    its "Back to Corvala" leads to the product's start page."""
    sb.start()
    sb.origin.rules["/start"] = {"redirect": "http://corvala.app/start", "once": True}
    marka = sb.origin.agent_mark()
    client = sb.launch()
    window = client.wait_window(40)
    button = wait_for(lambda: offline_button(sb, "insecure-after-redirect"), 20,
                      "the client's panel in place of the http page")
    expect("not showing http://corvala.app/start: the page is not secure" in client.stderr(),
           "the refusal is named on stderr: %r" % client.stderr()[-500:])
    expect(not [a for a in sb.origin.agents[marka:] if a.info["scheme"] == "http"],
           "no page ran over http")
    click_band(sb, button)
    agent = sb.origin.wait_agent(20, "the start page after Back to Corvala", since_agent=marka,
                                 host="corvala.app", path="/start", scheme="https", top=True)
    marka = sb.origin.agent_mark()
    sb.origin.fire(agent, "location.assign('http://example.com/plain');")
    wait_for(lambda: offline_button(sb, "insecure-after-assign"), 20,
             "the panel in place of http://example.com/plain")
    wait_for(lambda: site_bar_button(sb, "insecure-with-bar"), 10,
             "the bar naming http://example.com")
    time.sleep(1)
    expect(not sb.origin.agents[marka:], "no http page said hello: %r" % [
        a.info["href"] for a in sb.origin.agents[marka:]])
    expect(window in client.windows(), "the window is still there")


SCENARIOS = [deep_link_over_foreign_page, menu_destination_over_foreign_page,
             site_bar_off_the_product, start_page_redirected_elsewhere, plain_http_refused]
