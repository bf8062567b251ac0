"""What a visitor meets first: the dialog within reach on a phone held either
way and at a large zoom, Transform in view above the on-screen keyboard, a
caption that reads, a clear word when the page cannot start, messages
announced to screen readers, labels that keep the focus where it was, and a
page that fetches each file once and little in all."""

import functools
import http.server
import os
import re
import shutil
import tempfile
import threading

import pytest
from selenium.webdriver.common.by import By
from selenium.common.exceptions import TimeoutException
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from conftest import SITE, QuietHandler
from test_page import WORKED, field, focused_id, open_dialog, resource_layout, type_star


@pytest.fixture
def emulated(browser):
    """Sets device metrics (width, height, scale, mobile) through CDP; undone after."""
    def emulate(width, height, scale, mobile):
        browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": scale, "mobile": mobile})
    yield emulate
    browser.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})


SMALL_SCREENS = [
    (390, 844, 3, True),   # a phone
    (844, 390, 3, True),   # the same phone held sideways
    (300, 233, 3, False),  # a 900 x 700 window at 300% zoom: 300 x 233 CSS pixels
]


@pytest.mark.parametrize("width, height, scale, mobile", SMALL_SCREENS)
def test_every_control_can_be_reached_on_small_screens(browser, site_url, emulated, width,
                                                       height, scale, mobile):
    emulated(width, height, scale, mobile)
    open_dialog(browser, site_url)
    ids = {control_id for kind, control_id, box in resource_layout() if control_id != -1}
    controls = browser.find_elements(By.CSS_SELECTOR, "#quelmar-window .client > *")
    assert len(controls) == 57
    for control in controls:
        # Scrolled to, each edge of each control comes into the viewport
        # (a control wider than a phone is seen a part at a time).
        for edge in ("start", "end"):
            box = browser.execute_script(
                f"arguments[0].scrollIntoView({{block: '{edge}', inline: '{edge}'}});"
                "const r = arguments[0].getBoundingClientRect();"
                "return [r.left, r.top, r.right, r.bottom, innerWidth, innerHeight];", control)
            left, top, right, bottom, view_width, view_height = box
            where = (control.get_attribute("data-control-id"), edge, box)
            if edge == "start":
                assert left >= -0.5 and top >= -0.5, where
            else:
                assert right <= view_width + 0.5 and bottom <= view_height + 0.5, where
    assert ids <= {int(c.get_attribute("data-control-id")) for c in controls}
    # The window's left edge is reachable: scrolled fully left, it is on screen.
    assert browser.execute_script(
        "scrollTo(0, 0); return document.getElementById('quelmar-window')"
        ".getBoundingClientRect().left;") >= 0


@pytest.mark.parametrize("width, height, scale, mobile", SMALL_SCREENS)
def test_a_small_screen_gets_the_controls_laid_out_to_its_width(browser, site_url, emulated,
                                                                 width, height, scale, mobile):
    emulated(width, height, scale, mobile)
    open_dialog(browser, site_url)
    boxes = browser.execute_script("""
        return [...document.querySelectorAll('#quelmar-window .client > *')].map(e => {
          const r = e.getBoundingClientRect(), s = getComputedStyle(e);
          return [e.dataset.controlId, e.className, r.left + scrollX, r.top + scrollY,
                  r.width, r.height, parseFloat(s.fontSize), e.tabIndex];
        });""")
    assert browser.execute_script(
        "return document.documentElement.scrollWidth") <= width, "nothing wider than the screen"
    inputs = {"1000", "1001", "1002", "1003", "1017", "1018", "1019", "1020"}
    for control_id, kind, left, top, box_width, box_height, font, tab_index in boxes:
        where = (control_id, kind)
        assert left >= -0.5 and left + box_width <= width + 0.5, where
        assert font >= 16, where
        if tab_index == 0:  # a field or button: a target a finger can take
            assert box_width >= 44 and box_height >= 44, where
    tops = {c[0]: c[3] for c in boxes}
    results = {"1005", "1006", "1007", "1008", "1009", "1012", "1013", "1014", "1015"}
    assert max(tops[i] for i in inputs) < min(tops[r] for r in results), "the inputs first"
    close = browser.execute_script(
        "const r = document.querySelector('#quelmar-window .caption-close').getBoundingClientRect();"
        " return [r.width, r.height];")
    assert min(close) >= 44, close
    type_star(browser, WORKED)
    field(browser, 1010).click()
    assert field(browser, 1007).get_attribute("value") == "14.895"


# What an on-screen keyboard leaves of each screen, in CSS pixels.
KEYBOARDS = [(390, 844, 330), (844, 390, 170)]


@pytest.mark.parametrize("width, height, left", KEYBOARDS)
def test_transform_stays_in_view_above_the_keyboard(browser, site_url, emulated, width, height,
                                                   left):
    emulated(width, height, 3, True)
    open_dialog(browser, site_url)
    in_view = """
        const inside = (e) => { const r = e.getBoundingClientRect(), v = visualViewport;
          return r.top >= v.offsetTop - 0.5 && r.bottom <= v.offsetTop + v.height + 0.5; };
        return [inside(arguments[0]), inside(arguments[1])];"""
    transform = field(browser, 1010)
    for control_id in (1000, 1001, 1002, 1003, 1017, 1018, 1019, 1020):
        browser.execute_script("scrollTo(0, 0)")
        field(browser, control_id).click()
        emulated(width, left, 3, True)  # the keyboard comes up
        try:
            WebDriverWait(browser, 3).until(
                lambda d: d.execute_script(in_view, field(d, control_id), transform) == [True, True])
        except TimeoutException:
            pytest.fail(f"field {control_id} and Transform above a keyboard on {width} x {height}: "
                        f"{browser.execute_script(in_view, field(browser, control_id), transform)}")
        assert focused_id(browser) == control_id
        emulated(width, height, 3, True)  # and goes down


def contrast(first, second):
    """WCAG's contrast ratio of two CSS rgb() colours."""
    def luminance(css):
        red, green, blue = [int(v) / 255 for v in css[css.index("(") + 1:].rstrip(")").split(",")[:3]]
        linear = [c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
                  for c in (red, green, blue)]
        return 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2]

    lighter, darker = sorted((luminance(first), luminance(second)), reverse=True)
    return (lighter + 0.05) / (darker + 0.05)


@pytest.mark.parametrize("width, height", [(900, 700), (390, 844)])
def test_the_caption_title_reads_against_every_shade_of_its_bar(browser, site_url, emulated, width,
                                                                height):
    emulated(width, height, 1, width < 520)
    open_dialog(browser, site_url)
    colour, gradient = browser.execute_script(
        "const t = getComputedStyle(document.querySelector('#quelmar-window .caption-text'));"
        " const b = getComputedStyle(document.querySelector('#quelmar-window .caption'));"
        " return [t.color, b.backgroundImage];")
    shades = re.findall(r"rgba?\([^)]*\)", gradient)
    assert gradient.startswith("linear-gradient") and len(shades) >= 2, gradient
    assert min(contrast(colour, shade) for shade in shades) >= 4.5, (colour, shades)


def test_a_wide_window_still_centres_the_dialog(browser, site_url):
    open_dialog(browser, site_url)
    left, right, view = browser.execute_script(
        "const r = document.getElementById('quelmar-window').getBoundingClientRect();"
        "return [r.left, r.right, document.documentElement.clientWidth];")
    assert abs(left - (view - right)) <= 1


@pytest.fixture
def damaged_site():
    """A copy of the site served on its own port, to be damaged by a test."""
    folder = tempfile.mkdtemp(prefix="quelmar-site-")
    shutil.copytree(SITE, folder, dirs_exist_ok=True)
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), functools.partial(QuietHandler, directory=folder))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    yield folder, f"http://127.0.0.1:{server.server_address[1]}/"
    server.shutdown()
    shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture
def failing(browser):
    """For a test whose page fails on purpose: its console errors are
    dropped afterwards, so they are not taken for the next page's."""
    yield
    browser.get_log("browser")


def failure_text(browser):
    WebDriverWait(browser, 10).until(
        lambda d: d.find_elements(By.CSS_SELECTOR, "#quelmar .failed"))
    return browser.find_element(By.CSS_SELECTOR, "#quelmar .failed").text


def test_a_page_that_cannot_start_says_why_and_what_to_do(browser, damaged_site, failing):
    folder, url = damaged_site
    browser.execute_cdp_cmd("Network.enable", {})
    browser.execute_cdp_cmd("Network.setCacheDisabled", {"cacheDisabled": True})
    browser.get("file://" + os.path.join(folder, "index.html"))
    assert "python3 -m http.server" in failure_text(browser)
    os.remove(os.path.join(folder, "quelmar.wasm"))
    browser.get(url)
    text = failure_text(browser)
    assert text.startswith("Quelmar could not start: its program file, quelmar.wasm, could not "
                           "be loaded"), text
    assert "RuntimeError" not in text and "ASSERTIONS" not in text
    os.remove(os.path.join(folder, "quelmar.js"))
    browser.get(url)
    assert "quelmar.js did not load" in failure_text(browser)
    browser.execute_cdp_cmd("Network.setCacheDisabled", {"cacheDisabled": False})


def test_a_browser_without_webassembly_is_told_so(browser, site_url, failing):
    script = browser.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument",
                                     {"source": "delete window.WebAssembly;"})
    try:
        browser.get(site_url)
        assert "cannot run WebAssembly" in failure_text(browser)
    finally:
        browser.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument",
                                {"identifier": script["identifier"]})


def test_without_javascript_the_notice_is_readable(browser, site_url, failing):
    browser.execute_cdp_cmd("Emulation.setScriptExecutionDisabled", {"value": True})
    try:
        browser.get(site_url)
        notice = browser.find_element(By.CSS_SELECTOR, "noscript p")
        colours = browser.execute_script(
            "const s = getComputedStyle(arguments[0]); return [s.color, s.backgroundColor];",
            notice)
        assert notice.text.startswith("Quelmar runs as WebAssembly")
    finally:
        browser.execute_cdp_cmd("Emulation.setScriptExecutionDisabled", {"value": False})

    assert contrast(*colours) >= 4.5, colours


def test_each_new_message_is_announced(browser, site_url):
    open_dialog(browser, site_url)
    type_star(browser, WORKED)
    browser.switch_to.active_element.send_keys(Keys.SPACE)
    tree = browser.execute_cdp_cmd("Accessibility.getFullAXTree", {})["nodes"]
    status = [node for node in tree if node.get("role", {}).get("value") == "status"]
    assert len(status) == 1
    live = {prop["name"]: prop["value"]["value"] for prop in status[0].get("properties", [])}
    assert live.get("live") == "polite"
    texts = [node.get("name", {}).get("value") for node in tree
             if node.get("parentId") == status[0]["nodeId"]
             or node["nodeId"] in status[0].get("childIds", [])]
    assert "Completed" in texts, texts
    field(browser, 1001).clear()
    field(browser, 1001).send_keys("x")
    field(browser, 1010).click()
    assert browser.execute_script(
        "return document.querySelector('[role=status]').textContent") == "Error with g'"


def test_a_click_on_a_label_leaves_the_focus_where_it_was(browser, site_url):
    open_dialog(browser, site_url)
    field(browser, 1002).click()
    label = next(element for element in browser.find_elements(By.CSS_SELECTOR,
                                                              "#quelmar-window .label")
                 if element.text == "u'")
    label.click()
    assert focused_id(browser) == 1002
    browser.switch_to.active_element.send_keys("7")
    assert field(browser, 1002).get_attribute("value") == "7"


def test_each_file_is_fetched_once_and_the_font_is_cut_down(browser, site_url):
    browser.execute_cdp_cmd("Network.enable", {})
    browser.execute_cdp_cmd("Network.setCacheDisabled", {"cacheDisabled": True})
    try:
        open_dialog(browser, site_url)
        names = browser.execute_script(
            "return performance.getEntriesByType('resource').map(e => new URL(e.name).pathname);")
    finally:
        browser.execute_cdp_cmd("Network.setCacheDisabled", {"cacheDisabled": False})
    assert len(names) == len(set(names)), names
    assert "/DejaVuSansCondensed.woff2" in names and "/DejaVuSansCondensed.ttf" not in names
    assert os.path.getsize(os.path.join(SITE, "DejaVuSansCondensed.woff2")) < 16_000


class CountingHandler(QuietHandler):
    """Counts every byte it sends (headers and bodies) in its server's `sent`."""

    def setup(self):
        super().setup()
        wfile, server = self.wfile, self.server

        class Counting:
            def write(self, data):
                server.sent += len(data)
                return wfile.write(data)

            def __getattr__(self, name):
                return getattr(wfile, name)

        self.wfile = Counting()


def test_a_first_visit_transfers_at_most_150_kib(browser):
    # A server of its own: a new origin, so nothing of it is cached or kept
    # by a service worker yet; everything the visit fetches, the service
    # worker's copies for offline use included, is counted as sent.
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), functools.partial(CountingHandler, directory=SITE))
    server.sent = 0
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{server.server_address[1]}/"
    try:
        open_dialog(browser, url)
        WebDriverWait(browser, 20).until(lambda d: d.execute_script(
            "return navigator.serviceWorker.getRegistration().then(r => !!(r && r.active))"))
        sent = server.sent
    finally:
        browser.execute_script(
            "return navigator.serviceWorker.getRegistrations()"
            ".then(all => Promise.all(all.map(r => r.unregister())))")
        server.shutdown()
    assert 50 * 1024 < sent <= 150 * 1024, f"{sent / 1024:.1f} KiB"
