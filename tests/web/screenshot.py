#!/usr/bin/env python3
"""Makes docs/quelmar-web.png: the real page in headless Chromium with the
worked star typed in and transformed, cropped to the dialog; and
docs/quelmar-web-phone.png: the same page as a phone 390 CSS pixels wide
shows it, scrolled to the start.

Usage: bash scripts/screenshot-web.sh"""

import io
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import conftest  # noqa: E402
import test_page  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402


def main(output, phone_output):
    server = conftest.site_url.__wrapped__()
    url = next(server)
    driver = conftest.browser.__wrapped__()
    browser = next(driver)
    try:
        test_page.open_dialog(browser, url)
        test_page.type_star(browser, test_page.WORKED)
        browser.switch_to.active_element.send_keys(Keys.SPACE)
        browser.find_element(By.CSS_SELECTOR, '[data-control-id="1000"]').click()
        browser.find_element(By.ID, "quelmar-window").screenshot(output)
        browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": 390, "height": 900, "deviceScaleFactor": 1, "mobile": True})
        test_page.open_dialog(browser, url)
        test_page.type_star(browser, test_page.WORKED)
        browser.switch_to.active_element.send_keys(Keys.SPACE)
        browser.execute_script("scrollTo(0, 0)")
        browser.save_screenshot(phone_output)
    finally:
        next(driver, None)
        next(server, None)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
