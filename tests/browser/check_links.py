#!/usr/bin/env python3
"""Opens the page of hostile link addresses in headless Chromium and checks its links.

The bibliography of tests/cli/latex_hostile_links (Windows-1251) and of
tests/cli/latex_hostile_links_utf8 (the same in UTF-8) holds addresses with
every scheme that runs or reads something (javascript:, vbscript:, data:,
file:, ...), in mixed case and with spaces, tabs and BibTeX line breaks
inside the scheme, quotes and angle brackets, non-ASCII letters, and links
inside links. Each is converted with /latex (the second also with /utf8)
and opened in the browser, which must find:

  * no link whose protocol, as the browser reads the href, is other than
    http:, https:, ftp: or mailto: (a relative href reads as http:);
  * no <a> inside an <a> in the page as written (the browser would split
    them, so this is read from the page's bytes);
  * the refused addresses still shown as text, and the same hrefs, percent-
    encoded as UTF-8, in both pages;
  * where tidy is installed, no warning about an href.

Exit status 0 when every check passes, 1 on a failure, 77 when Chromium is
not installed (CTest reports the test as skipped).
"""

import argparse
import html.parser
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from page_tidy import tidy_messages  # noqa: E402
from harness import SKIP, convert, find_chromium, read_pages

ALLOWED = {"http:", "https:", "ftp:", "mailto:"}
# Text the page must still show where no link was made.
SHOWN = ["click me", "javascript:alert(2)", "JaVaScRiPt:alert(3)", "javascript:alert(4)",
         "javascript:alert(5)", "vbscript:msgbox(8)", "data:text/html,<script>alert(9)</script>",
         "file:///etc/passwd", "CTAN:info/gentle.tex", "/usr/share/doc"]
# The hrefs of non-ASCII addresses, the same in both pages.
ENCODED = ["http://%D0%BF%D1%80%D0%B8%D0%BC%D0%B5%D1%80.%D1%80%D1%84/%D0%BF%D1%83%D1%82%D1%8C"
           "?q=%D1%82%D0%B5%D1%81%D1%82#%D1%84%D1%80%D0%B0%D0%B3%D0%BC%D0%B5%D0%BD%D1%82",
           "https://doi.org/10.1000/a%3Cb%3E%23c%3Fd"]


class Nesting(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.depth = 0
        self.nested = 0

    def handle_starttag(self, tag, attrs):
        if tag == "a":
            self.nested += self.depth > 0
            self.depth += 1

    def handle_endtag(self, tag):
        if tag == "a" and self.depth > 0:
            self.depth -= 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe", required=True, help="the quillmark program")
    parser.add_argument("--cases", required=True, help="the tests/cli folder")
    parser.add_argument("--template", required=True, help="the page template")
    parser.add_argument("--chromium", help="the browser (default /usr/bin/chromium)")
    args = parser.parse_args()

    chromium = find_chromium(args.chromium)
    if chromium is None:
        print("chromium is not installed; skipping the browser check")
        return SKIP
    runs = [("windows-1251", "latex_hostile_links", ["/latex"], "cp1251"),
            ("utf8", "latex_hostile_links_utf8", ["/latex", "/utf8"], "utf-8")]
    failures = []
    with tempfile.TemporaryDirectory(prefix="quillmark-links-") as work:
        pages = []
        for label, case, options, _ in runs:
            pages.append(os.path.join(work, f"links-{label}.html"))
            convert(args.exe, os.path.join(args.cases, case, "in.bbl"), os.path.abspath(args.template),
                    pages[-1], options)
        frames = read_pages(chromium, pages, work)
        hrefs = []
        for (label, _, _, charset), page, frame in zip(runs, pages, frames):
            links = [line.split(" ", 1) for line in frame.links.splitlines() if line]
            if not links:
                failures.append(f"[{label}] the browser reported no link at all")
            for protocol, href in links:
                if protocol not in ALLOWED:
                    failures.append(f"[{label}] a link with the protocol {protocol}: {href}")
            hrefs.append(sorted(href for _, href in links))
            with open(page, "rb") as f:
                data = f.read()
            nesting = Nesting()
            nesting.feed(data.decode(charset))
            if nesting.nested:
                failures.append(f"[{label}] {nesting.nested} <a> inside an <a>")
            for text in SHOWN:
                if text not in frame.text:
                    failures.append(f"[{label}] {text!r} is not shown")
            for href in ENCODED:
                if [href] != [h for _, h in links if h == href]:
                    failures.append(f"[{label}] no link to {href}")
            for line in tidy_messages(data.decode(charset)) or []:
                if ("Warning" in line or "Error" in line) and ("href" in line or "URI" in line or "<a>" in line):
                    failures.append(f"[{label}] tidy: {line}")
        if hrefs[0] != hrefs[1]:
            failures.append("the two pages link to different hrefs")
    for failure in failures:
        print("FAIL " + failure)
    if not failures:
        print("ok: every link of both pages is on http, https, ftp or mailto")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
