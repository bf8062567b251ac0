"""The Quelmar dialog in the browser, driven as a user drives it: real key
presses into the focused element, fields read by their data-control-id, the
layout measured against the resource script's own numbers."""

import os
import re

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from conftest import ROOT

WORKED = ["16.5", "15.2", "14.7", "14.5", "0.05", "0.02", "0.02", "0.03"]
RESULT_IDS = [1005, 1006, 1007, 1008, 1009, 1012, 1013, 1014, 1015,
              1027, 1028, 1031, 1029, 1030, 1022, 1023, 1025, 1026]
WORKED_TEXTS = ["15.750", "15.605", "14.895", "14.490", "14.080", "0.145", "0.710", "0.405",
                "0.410", "0.091", "0.039", "0.042", "0.066", "0.116", "0.053", "0.041", "0.024",
                "0.050"]
TAB_STOPS = [1000, 1001, 1002, 1003, 1017, 1018, 1019, 1020, 1010, 2, 1005, 1006, 1007, 1008,
             1009, 1011, 1012, 1013, 1014, 1015, 1016, 1022, 1023, 1025, 1026, 1027, 1028, 1029,
             1030, 1031]


def resource_layout():
    """The controls of dialog 102 from the resource script, ids resolved."""
    ids = {}
    with open(os.path.join(ROOT, "resources", "resource_ids.h")) as header:
        for name, value in re.findall(r"#define\s+(\w+)\s+\(?(-?\d+)\)?", header.read()):
            ids[name] = int(value)
    controls = []
    with open(os.path.join(ROOT, "resources", "quelmar.rc")) as script:
        for line in script:
            match = re.match(r'\s*(EDITTEXT|LTEXT|PUSHBUTTON)\s+(?:"[^"]*",\s*)?(\w+),'
                             r'\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)', line)
            if match:
                kind, name, *box = match.groups()
                controls.append((kind, ids.get(name, -1), [int(v) for v in box]))
    return controls


def pixels(box):
    # Dialog units through the 6 x 13 base units of the dialog font, rounded
    # half up: x and width in quarters, y and height in eighths.
    x, y, width, height = box
    return [(x * 6 + 2) // 4, (y * 13 + 4) // 8, (width * 6 + 2) // 4, (height * 13 + 4) // 8]


def open_dialog(browser, site_url):
    browser.get(site_url)
    WebDriverWait(browser, 10).until(
        lambda d: d.execute_script("return performance.getEntriesByName('quelmar-interactive').length"))


def field(browser, control_id):
    return browser.find_element(By.CSS_SELECTOR, f'#quelmar-window [data-control-id="{control_id}"]')


def value(browser, control_id):
    return browser.execute_script(
        "const e = arguments[0]; return e.tagName === 'BUTTON' || e.tagName === 'DIV' ?"
        " e.textContent : e.value;", field(browser, control_id))


def type_star(browser, texts):
    for text in texts:
        browser.switch_to.active_element.send_keys(text, Keys.TAB)


def focused_id(browser):
    return browser.execute_script(
        "return Number(document.activeElement.dataset.controlId || 0)")


def test_the_worked_star_typed_and_transformed(browser, site_url):
    open_dialog(browser, site_url)
    assert browser.title == "Quelmar"
    assert focused_id(browser) == 1000, "the focus starts in u'"
    type_star(browser, WORKED)
    assert focused_id(browser) == 1010
    browser.switch_to.active_element.send_keys(Keys.SPACE)  # Space presses Transform
    assert [value(browser, i) for i in RESULT_IDS] == WORKED_TEXTS
    assert value(browser, 1011) == "Completed"


def test_an_error_keeps_the_results_and_an_unusable_uncertainty_is_blank(browser, site_url):
    open_dialog(browser, site_url)
    type_star(browser, WORKED[:4] + ["1.5"] + WORKED[5:])
    browser.switch_to.active_element.send_keys(Keys.ENTER)  # Enter on the focused button
    assert value(browser, 1022) == " " and value(browser, 1027) == " ", "dU-B and dU not available"
    assert value(browser, 1028) == "0.039"
    g = field(browser, 1001)
    g.click()
    g.send_keys(Keys.CONTROL, "a")
    g.send_keys(Keys.BACKSPACE)
    field(browser, 1010).click()
    assert value(browser, 1011) == "Error with g'"
    assert value(browser, 1005) == "15.750", "results of the earlier Transform stay"
    u = field(browser, 1000)
    u.click()
    u.send_keys(Keys.CONTROL, "a", Keys.BACKSPACE, "16,5")
    field(browser, 1010).click()
    assert value(browser, 1011) == "Error with u'", "a decimal comma is no number"


def test_about_twice_then_transform(browser, site_url):
    open_dialog(browser, site_url)
    field(browser, 1016).click()
    field(browser, 1016).click()
    lines = value(browser, 1011).split("\n")
    assert len(lines) == 8, "eight lines, shown as lines"
    assert lines[3] == "Reference: Zuzov et al (2002) AJ 123 2121. "
    assert lines[-1] == "Licence: BSD 3-Clause (LICENSE.txt) " and lines[1] == ""
    field(browser, 1010).click()
    assert value(browser, 1011) == "Error with u'"


def test_tab_and_shift_tab_follow_the_thirty_tab_stops(browser, site_url):
    open_dialog(browser, site_url)
    seen = [focused_id(browser)]
    for _ in TAB_STOPS[1:]:
        browser.switch_to.active_element.send_keys(Keys.TAB)
        seen.append(focused_id(browser))
    assert seen == TAB_STOPS
    browser.switch_to.active_element.send_keys(Keys.SHIFT, Keys.TAB)
    assert focused_id(browser) == TAB_STOPS[-2]
    # As in a Windows dialog, Tab from the last stop comes back to the
    # first, and Shift+Tab from the first goes to the last: never out.
    browser.switch_to.active_element.send_keys(Keys.TAB)
    browser.switch_to.active_element.send_keys(Keys.TAB)
    assert focused_id(browser) == TAB_STOPS[0]
    browser.switch_to.active_element.send_keys(Keys.SHIFT, Keys.TAB)
    assert focused_id(browser) == TAB_STOPS[-1]
    # The order is the document's: no control carries a positive tabindex.
    indexes = browser.execute_script(
        "return [...document.querySelectorAll('#quelmar-window [tabindex]')]"
        ".map(e => e.tabIndex)")
    assert set(indexes) <= {0, -1} and indexes.count(0) == len(TAB_STOPS)


def test_the_eight_input_fields_ask_a_phone_for_its_number_keys(browser, site_url):
    open_dialog(browser, site_url)
    modes = browser.execute_script(
        "return Object.fromEntries([...document.querySelectorAll('#quelmar-window .edit')]"
        ".map(e => [e.dataset.controlId, e.inputMode]))")
    typed = {str(n) for n in (1000, 1001, 1002, 1003, 1017, 1018, 1019, 1020)}
    assert {k for k, mode in modes.items() if mode == "decimal"} == typed


@pytest.mark.parametrize("how", ["Enter in u'", "Escape", "Cancel", "close box"])
def test_the_dialog_ends_and_starts_again(browser, site_url, how):
    open_dialog(browser, site_url)
    if how == "Enter in u'":
        browser.switch_to.active_element.send_keys("16.5", Keys.ENTER)
    elif how == "Escape":
        browser.switch_to.active_element.send_keys(Keys.ESCAPE)
    elif how == "Cancel":
        field(browser, 2).click()
    else:
        browser.find_element(By.CSS_SELECTOR, "#quelmar-window .caption-close").click()
    WebDriverWait(browser, 5).until(lambda d: d.find_elements(By.ID, "quelmar-start-again"))
    assert "Quelmar has ended." in browser.find_element(By.TAG_NAME, "main").text
    assert not browser.find_elements(By.ID, "quelmar-window")
    browser.find_element(By.ID, "quelmar-start-again").click()
    WebDriverWait(browser, 10).until(lambda d: d.find_elements(By.ID, "quelmar-window"))
    WebDriverWait(browser, 10).until(lambda d: focused_id(d) == 1000)
    assert value(browser, 1005) == "", "a new run starts empty"


def test_every_control_sits_at_its_template_rectangle(browser, site_url):
    open_dialog(browser, site_url)
    client = browser.execute_script(
        "const r = document.querySelector('#quelmar-window .client').getBoundingClientRect();"
        " return [r.width, r.height];")
    assert client == [486, 257]
    rectangles = browser.execute_script(
        "const base = document.querySelector('#quelmar-window .client').getBoundingClientRect();"
        " return [...document.querySelectorAll('#quelmar-window .client > *')].map(e => {"
        " const r = e.getBoundingClientRect();"
        " return [Number(e.dataset.controlId), e.getAttribute('aria-label'),"
        " [r.left - base.left, r.top - base.top, r.width, r.height]]; });")
    layout = resource_layout()
    assert len(rectangles) == len(layout) == 57
    for (kind, control_id, box), (page_id, name, rectangle) in zip(layout, rectangles):
        assert page_id == control_id
        assert [round(v) for v in rectangle] == pixels(box), (kind, control_id)
        if kind == "EDITTEXT":
            assert name, f"field {control_id} has an accessible name"
    spoken = browser.execute_script(
        "return [...document.querySelectorAll('#quelmar-window .label[aria-label]')]"
        ".map(e => e.getAttribute('aria-label'));")
    assert sum(s.startswith("plus or minus: uncertainty of ") for s in spoken) == 13
    described = browser.execute_script(
        "const e = document.querySelector('[data-control-id=\"1027\"]');"
        " return document.getElementById(e.getAttribute('aria-describedby')).getAttribute('aria-label');")
    assert described == "plus or minus: uncertainty of U"


def test_the_page_stays_in_its_folder_and_keeps_nothing(browser, site_url):
    open_dialog(browser, site_url)
    type_star(browser, WORKED)
    browser.switch_to.active_element.send_keys(Keys.SPACE)
    origins = browser.execute_script(
        "return performance.getEntriesByType('resource').map(e => new URL(e.name).origin);")
    assert set(origins) <= {site_url.rstrip("/")}
    assert browser.execute_script(
        "return [document.cookie, localStorage.length, sessionStorage.length]") == ["", 0, 0]
    policy = browser.find_element(By.CSS_SELECTOR, 'meta[http-equiv="Content-Security-Policy"]')
    assert "default-src 'self'" in policy.get_attribute("content")
    problems = [entry["message"] for entry in browser.get_log("browser")
                if entry["level"] in ("SEVERE", "WARNING")]
    assert problems == []


def test_after_one_visit_the_page_works_offline_and_starts_again(browser, site_url):
    open_dialog(browser, site_url)
    WebDriverWait(browser, 20).until(lambda d: d.execute_script(
        "return navigator.serviceWorker.controller !== null ||"
        " (navigator.serviceWorker.ready.then(() => location.reload()), false)"))
    manifest = browser.execute_script(
        "return fetch('quelmar.webmanifest').then(r => r.json())")
    assert manifest["name"] == "Quelmar" and any(icon["sizes"] == "256x256"
                                                 for icon in manifest["icons"])
    browser.execute_cdp_cmd("Network.enable", {})
    browser.execute_cdp_cmd("Network.emulateNetworkConditions", {
        "offline": True, "latency": 0, "downloadThroughput": -1, "uploadThroughput": -1})
    try:
        open_dialog(browser, site_url)
        type_star(browser, WORKED)
        field(browser, 1010).click()
        assert value(browser, 1011) == "Completed"
        assert [value(browser, i) for i in RESULT_IDS[:3]] == WORKED_TEXTS[:3]
        # One Enter in a field ends the dialog, as on the desktop; starting
        # again still works with the network gone.
        field(browser, 1000).send_keys(Keys.ENTER)
        again = WebDriverWait(browser, 10).until(
            lambda d: d.find_elements(By.ID, "quelmar-start-again"))
        again[0].click()
        WebDriverWait(browser, 10).until(lambda d: d.execute_script(
            "return performance.getEntriesByName('quelmar-interactive').length"))
        assert field(browser, 1000).get_attribute("value") == ""
    finally:
        browser.execute_cdp_cmd("Network.emulateNetworkConditions", {
            "offline": False, "latency": 0, "downloadThroughput": -1, "uploadThroughput": -1})
        browser.execute_script(
            "return navigator.serviceWorker.getRegistrations()"
            ".then(all => Promise.all(all.map(r => r.unregister())))")
