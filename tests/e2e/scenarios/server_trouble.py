"""The remote origin answers but cannot serve (5xx, 429 without a page of its own), or its
connection cannot be verified: the client's own panels, which say what is wrong and find their
way back by themselves or on a click."""

import time

from harness import pages
from harness.sandbox import wait_for
from scenarios.common import (TEAL, TEAL_HOVER, colour_bands, expect, focus, offline_button,
                              start_client)


def click(sb, band):
    top, bottom, left, right = band
    sb.xdotool("mousemove", (left + right) // 2, (top + bottom) // 2, "click", 1)


def wait_panel(sb, name, timeout=20):
    return wait_for(lambda: offline_button(sb, name), timeout,
                    "a panel of the client's (logo and its button) on the screen")


def panel_words(sb, name, timeout=20):
    """The height of the words between the logo and the panel's button (the heading, the
    panel's title and its lines of text), and the button's band. The offline panel has two
    lines of text, the certificate panel five: their heights differ by far more than a
    pixel's shift of the window."""
    def find():
        bands = [b for b in colour_bands(sb, name, [TEAL, TEAL_HOVER]) if b[1] - b[0] >= 20]
        if len(bands) < 2:
            return None
        logo, button = bands[0], bands[1]
        return button[0] - logo[1], button
    return wait_for(find, timeout, "a panel of the client's (logo and its button)")


def same_words(a, b):
    return abs(a - b) <= 8


def panel_other_than(sb, name, words, timeout=20):
    """The panel that replaces one of `words` px of words (see panel_words): its words and
    its button's band."""
    def find():
        found = panel_words(sb, name, timeout)
        return found if not same_words(found[0], words) else None
    return wait_for(find, timeout, "a panel other than the one of %d px of words" % words)


def start_page_unavailable(sb):
    """The start page answers 503 with "Retry-After: 5" and an empty body: the window shows
    "temporarily unavailable" at once and asks again by itself after five seconds."""
    sb.start()
    sb.origin.rules["/start"] = {"status": 503, "body": b"", "ctype": None,
                                 "headers": {"Retry-After": "5"}, "once": True}
    mark, marka = sb.origin.mark(), sb.origin.agent_mark()
    client = sb.launch()
    client.wait_window(40)
    first = sb.origin.wait_request(30, "the start page", since=mark, path="/start")
    wait_panel(sb, "unavailable")
    shown = time.monotonic()
    print("503 on /start: the panel %.2f s after the answer, %.2f s after exec" % (
        shown - first.t, shown - client.started))
    expect(shown - first.t < 5, "the panel shows before the retry: %.2f s" % (shown - first.t))
    expect("answered 503 without a page; asking again in 5 s" in client.stderr(),
           "the answer is named on stderr: %r" % client.stderr()[-500:])
    again = sb.origin.wait_request(15, "the retry of the start page", since=mark,
                                   path="/start", pred=lambda r: r.t > first.t)
    print("503 on /start: asked again %.2f s later" % (again.t - first.t))
    expect(4.5 <= again.t - first.t <= 8, "asked again after Retry-After's 5 s: %.2f s" % (
        again.t - first.t))
    sb.start_page(client, 15, since_agent=marka)
    time.sleep(0.5)
    sb.screenshot("unavailable-then-start")


def origin_error_pages_stay(sb):
    """The origin's own HTML error page (a 503 with a page) is shown as it is, and so is the
    answer of another site (a 503 without a page from example.com)."""
    client, window, agent = start_client(sb)
    sb.origin.rules["/maintenance"] = {
        "status": 503, "ctype": "text/html; charset=utf-8", "headers": {"Retry-After": "5"},
        "body": pages.with_agent(pages.default_page("/maintenance")).encode()}
    marka = sb.origin.agent_mark()
    sb.origin.fire(agent, "location.assign('/maintenance');")
    own = sb.origin.wait_agent(15, "the origin's own error page", since_agent=marka,
                               path="/maintenance", top=True)
    time.sleep(6)
    expect(not sb.origin.agents[sb.origin.agents.index(own) + 1:],
           "the page stays: no retry of the client's")
    expect("without a page" not in client.stderr(), "no panel: %r" % client.stderr()[-300:])
    sb.screenshot("origin-error-page")


def errors_without_a_page(sb):
    """500 with JSON, 429 with text, 502 with nothing at all, each on a product page: the
    panel, which asks again after the bounded delay and then shows the page."""
    client, window, agent = start_client(sb)
    cases = [(500, "application/json", b'{"error":"boom"}', "2"),
             (429, "text/plain", b"slow down", "3"),
             (502, None, b"", None)]
    for status, ctype, body, retry in cases:
        path = "/broken-%d" % status
        rule = {"status": status, "ctype": ctype, "body": body, "once": True}
        if retry:
            rule["headers"] = {"Retry-After": retry}
        sb.origin.rules[path] = rule
        mark, marka = sb.origin.mark(), sb.origin.agent_mark()
        sb.origin.fire(agent, "location.assign('%s');" % path)
        first = sb.origin.wait_request(15, path, since=mark, path=path)
        wait_panel(sb, "unavailable-%d" % status)
        wait = int(retry) if retry else 10
        expect("%s answered %d without a page; asking again in %d s" % (
            "https://corvala.app" + path, status, wait) in client.stderr(),
            "%d named on stderr: %r" % (status, client.stderr()[-400:]))
        agent = sb.origin.wait_agent(wait + 8, "%s after the retry" % path, since_agent=marka,
                                     path=path, top=True)
        again = sb.origin.requests(path=path, since=mark)[-1]
        expect(wait - 0.5 <= again.t - first.t <= wait + 4, "%d: asked again after %d s: "
               "%.2f s" % (status, wait, again.t - first.t))


# ---- connections that cannot be verified ----------------------------------------------------

PROBLEMS = {"expired": "its certificate has expired",
            "untrusted": "its certificate is not signed by an authority this computer trusts",
            "other-name": "its certificate is for another site"}


def certificates_refused(sb):
    """An expired, an untrusted and another site's certificate at start: refused, with the
    certificate panel (not "You're offline"); with the certificate fixed, "Try again" opens
    the start page. A certificate that goes bad while the product page shows: Reload gets the
    same panel."""
    sb.start()
    sb.origin.stop()
    client = sb.launch(name="offline-reference")
    client.wait_window(40)
    offline_words, _ = panel_words(sb, "offline-reference")
    client.kill()
    sb.origin.start()
    good = (sb.origin.certfile, sb.origin.keyfile)
    for kind, problem in PROBLEMS.items():
        sb.origin.use_certificate(*sb.bad_certificate(kind))
        mark, marka = sb.origin.mark(), sb.origin.agent_mark()
        client = sb.launch(name="cert-" + kind)
        client.wait_window(40)
        words, button = panel_words(sb, "certificate-" + kind)
        print("%s certificate at start: the panel %.2f s after exec" % (
            kind, time.monotonic() - client.started))
        expect(not same_words(words, offline_words), "%s: not the offline panel's words (%d px "
               "of words, the offline panel's %d)" % (kind, words, offline_words))
        expect("refused https://corvala.app/start: " + problem in client.stderr(),
               "%s: the refusal named on stderr: %r" % (kind, client.stderr()[-400:]))
        expect("cannot load" not in client.stderr(), "%s: never taken for offline: %r" % (
            kind, client.stderr()[-400:]))
        time.sleep(1)
        settled, button = panel_words(sb, "certificate-%s-settled" % kind)
        expect(same_words(settled, words), "%s: the panel stays (%d px of words, first %d)" % (
            kind, settled, words))
        expect(not sb.origin.agents[marka:], "%s: no page shown" % kind)
        sb.origin.use_certificate(*good)
        click(sb, button)
        sb.start_page(client, 20, since_agent=marka)
        client.kill()

    client, window, agent = start_client(sb, name="cert-reload")
    sb.origin.use_certificate(*sb.bad_certificate("expired"))
    focus(sb, window)
    sb.key("ctrl+r")
    words, _ = panel_words(sb, "certificate-on-reload")
    expect(not same_words(words, offline_words), "on Reload: not the offline panel's words "
           "(%d px, the offline panel's %d)" % (words, offline_words))
    expect("refused https://corvala.app/start: its certificate has expired" in client.stderr(),
           "the refused reload named on stderr: %r" % client.stderr()[-400:])
    sb.origin.use_certificate(*good)


def offline_then_certificate(sb):
    """No origin at start: "You're offline", and "Try again" while the origin is still down
    keeps it. Then the origin answers with an expired, an untrusted, another site's
    certificate in turn: "Try again" on the offline panel shows the certificate panel naming
    the problem, as at start-up, never "You're offline" again; its own "Try again" with the
    origin down again leads back to offline. With the certificate fixed: the start page."""
    sb.start()
    good = (sb.origin.certfile, sb.origin.keyfile)
    sb.origin.stop()
    marka = sb.origin.agent_mark()
    client = sb.launch(name="offline-then-cert")
    client.wait_window(40)
    offline_words, button = panel_words(sb, "offline-at-start")
    expect("cannot load https://corvala.app/start" in client.stderr(),
           "offline at start: %r" % client.stderr()[-400:])
    click(sb, button)
    time.sleep(1)
    words, button = panel_words(sb, "offline-still")
    expect(same_words(words, offline_words), "still unreachable: the offline panel (%d px of "
           "words, at start %d)" % (words, offline_words))
    expect("corvala: refused" not in client.stderr(), "nothing refused: %r" % (
        client.stderr()[-400:]))
    for kind, problem in PROBLEMS.items():
        sb.origin.use_certificate(*sb.bad_certificate(kind))
        refused = "refused https://corvala.app/start: " + problem
        before = client.stderr().count(refused)
        click(sb, button)
        wait_for(lambda: client.stderr().count(refused) > before, 15,
                 lambda: "%s: Try again on the offline panel refuses the connection, naming "
                 "the problem: %r" % (kind, client.stderr()[-400:]))
        words, button = panel_other_than(sb, "offline-then-%s" % kind, offline_words)
        time.sleep(1)
        settled, button = panel_words(sb, "offline-then-%s-settled" % kind)
        expect(same_words(settled, words), "%s: the certificate panel stays (%d px of words, "
               "first %d; the offline panel's %d)" % (kind, settled, words, offline_words))
        sb.screenshot("offline-then-%s-panel" % kind)
        expect(not sb.origin.agents[marka:], "%s: no page shown" % kind)
        sb.origin.stop()
        click(sb, button)
        words, button = panel_other_than(sb, "certificate-then-offline-%s" % kind, settled)
        expect(same_words(words, offline_words), "%s: down again, the offline panel (%d px of "
               "words, its own %d)" % (kind, words, offline_words))
    sb.origin.use_certificate(*good)
    click(sb, button)
    sb.start_page(client, 20, since_agent=marka)
    time.sleep(0.5)
    sb.screenshot("offline-then-certificate-fixed")


SCENARIOS = [start_page_unavailable, origin_error_pages_stay, errors_without_a_page,
             certificates_refused, offline_then_certificate]
