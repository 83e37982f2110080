#!/usr/bin/env python3
"""The searchable publication page in Chromium: its size, the time to open
it, and the time one keystroke takes in the search box.

A keystroke is timed in the page: the input event's handler (filtering every
entry) and the style and layout it causes, forced by reading the layout
back. The page is opened again for each round of typing.

  bench/search_page.py --exe build/quillmark --bbl ../shared/corpus/tugboat-unsrt.bbl
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "browser"))
import driver as browser  # noqa: E402

KEYSTROKE_JS = """
const input = document.querySelector('.bib-search input');
input.value = arguments[0];
const start = performance.now();
input.dispatchEvent(new Event('input', {bubbles: true}));
document.documentElement.getBoundingClientRect();
document.body.offsetHeight;
return [performance.now() - start, document.querySelector('.bib-count').textContent];
"""
OPEN_JS = """const n = performance.getEntriesByType('navigation')[0];
return [n.domContentLoadedEventEnd, n.loadEventEnd];"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--bbl", required=True)
    parser.add_argument("--words", default="typesetting metafont knuth")
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    driver = browser.start()
    if driver is None:
        return browser.SKIP
    with tempfile.TemporaryDirectory() as work:
        page = os.path.join(work, "page.html")
        subprocess.run([args.exe, args.bbl, page, "/search", "/utf8", "/silent"], check=True, capture_output=True)
        size = os.path.getsize(page)
        url = "file://" + page
        opened, strokes = [], []
        try:
            for _ in range(args.rounds):
                driver.get(url)
                opened.append(driver.execute_script(OPEN_JS))
                for i in range(1, len(args.words) + 1):
                    took, count = driver.execute_script(KEYSTROKE_JS, args.words[:i])
                    strokes.append(took)
                for i in range(len(args.words) - 1, -1, -1):  # and back, as Backspace does
                    strokes.append(driver.execute_script(KEYSTROKE_JS, args.words[:i])[0])
            entries = driver.execute_script("return document.querySelectorAll('.bib-entry').length")
        finally:
            driver.quit()
    print(f"page: {os.path.basename(args.bbl)}, {entries} entries, {size / 1024:.0f} KiB")
    print(f"open: DOMContentLoaded {statistics.median(o[0] for o in opened):.0f} ms, "
          f"load {statistics.median(o[1] for o in opened):.0f} ms (median of {args.rounds})")
    strokes.sort()
    print(f"keystroke: median {statistics.median(strokes):.1f} ms, 90th percentile "
          f"{strokes[int(len(strokes) * 0.9)]:.1f} ms, max {strokes[-1]:.1f} ms ({len(strokes)} keystrokes)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
