"""Headless Chromium driven through Selenium and chromedriver, for the checks
that act on a page (typing, emulated media) rather than read it once.

Debian's python3-selenium lives in the system's dist-packages, which another
Python on the PATH (a virtual environment, pyenv) does not search: it is
added to the path where the module is not found otherwise.
"""

import os
import sys

from harness import SKIP, find_chromium

CHROMEDRIVER = "/usr/bin/chromedriver"


def _import_webdriver():
    try:
        from selenium import webdriver  # noqa: F401
    except ImportError:
        sys.path.append("/usr/lib/python3/dist-packages")
        try:
            from selenium import webdriver  # noqa: F401
        except ImportError:
            return None
    from selenium import webdriver
    return webdriver


def start(chromium=None, width=1000, height=800):
    """A headless Chromium that keeps its console messages, or None (with a
    reason on standard error) where Selenium, chromedriver or Chromium is
    missing."""
    webdriver = _import_webdriver()
    chromium = find_chromium(chromium)
    missing = [name for name, there in [("python3-selenium", webdriver is not None),
                                        ("chromedriver", os.access(CHROMEDRIVER, os.X_OK)),
                                        ("chromium", chromium is not None)] if not there]
    if missing:
        print("skipped: " + ", ".join(missing) + " not installed", file=sys.stderr)
        return None
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for argument in ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage",
                     f"--window-size={width},{height}"]:
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium refuses to run as root with its sandbox
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)


def emulate_media(driver, media="", dark=None):
    """Emulates a medium ("print", or "" for the screen) and a colour scheme
    (True dark, False light, None the browser's own)."""
    features = [] if dark is None else [{"name": "prefers-color-scheme", "value": "dark" if dark else "light"}]
    driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"media": media, "features": features})


def emulate_width(driver, width, height=740):
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": True})


def console_errors(driver):
    """The console messages at error level since the last call."""
    return [entry["message"] for entry in driver.get_log("browser") if entry.get("level") == "SEVERE"]


__all__ = ["SKIP", "start", "emulate_media", "emulate_width", "console_errors"]
