"""Writes a screenshot of the catalogue page after a run (a SkyServer CSV
transformed by the one-thread engine), for the README.

Usage: /usr/bin/python3 tests/web/screenshot_catalogue.py OUTPUT.png
"""

import os
import shutil
import sys
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

import conftest


def main(output):
    server, url = conftest.serve(conftest.QuietHandler)
    profile = tempfile.mkdtemp(prefix="quelmar-shot-")
    browser = webdriver.Chrome(service=Service(shutil.which("chromedriver") or
                                               "/usr/bin/chromedriver"),
                               options=conftest.chromium_options(profile))
    try:
        browser.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "deny"})
        browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": 760, "height": 440, "deviceScaleFactor": 1, "mobile": False})
        browser.get(url + "catalogue.html")
        browser.find_element(By.ID, "file").send_keys(
            os.path.join(conftest.ROOT, "tests", "data", "skyserver_sample.csv"))
        WebDriverWait(browser, 30).until(lambda d: d.execute_script(
            "return performance.getEntriesByName('quelmar-catalogue-done').length"))
        browser.save_screenshot(output)
    finally:
        browser.quit()
        server.shutdown()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv[1])
