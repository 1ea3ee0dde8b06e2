"""The main window away from the product's origin: another https site a sign-in led to, a page
over plain http. The person always sees where they are, and the client's own destinations (deep
links, menu items) go to the product without the other site's help."""

import time

from harness.sandbox import wait_for
from scenarios.common import choose_menu, expect, focus, second_launch, start_client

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
    site's own /studio (which a path resolved in the page would be)."""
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


SCENARIOS = [deep_link_over_foreign_page, menu_destination_over_foreign_page]
