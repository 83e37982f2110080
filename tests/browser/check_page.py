#!/usr/bin/env python3
"""Converts the example bibliography and checks the page a real browser makes of it.

The page is written as Windows-1251 bytes (or, with /utf8, as UTF-8) and
relies on the template's charset declaration to be read right; links and
anchors only work when the numbers and labels the program writes line up. Both
are things only a browser can confirm, so this opens the pages in headless
Chromium, takes the DOM it built and checks:

  * the page is read in the charset it is written in, and the Cyrillic names
    and titles decode to the expected Unicode letters;
  * every entry has its anchor, and every contents link and citation link of a
    known key points to an anchor on the page; the unknown key shows as "X";
  * the web-address links lose the trailing slash of the address;
  * no macro, brace or placeholder is left in the visible text;
  * with /excanno, the annotations are in comments and nowhere visible;
  * with --corpus, the UTF-8 bibliography of that folder converted with /utf8
    shows every Cyrillic word of its input, and no replacement character or
    UTF-8 read as Windows-1251.

Exit status 0 when every check passes, 1 on a failure, 77 when Chromium is
not installed (CTest reports the test as skipped).
"""

import argparse
import html
import html.parser
import os
import re
import sys
import tempfile

from harness import SKIP, convert, find_chromium, read_pages

# What the example bibliography must look like once decoded. The strings are
# the Unicode forms of the letter macros in examples/sample.bbl; U+00A0 is the
# no-break space a tie becomes.
NBSP = "\u00a0"
EXPECTED_TEXT = [
    "\u0418\u0432\u0430\u043d\u043e\u0432" + NBSP + "\u0418." + NBSP + "\u0418.",  # Ivanov I. I.
    "\u0429\u0443\u043a\u0438\u043d" + NBSP + "\u041f." + NBSP + "\u0410.",  # Shchukin P. A.
    "\u0416\u0443\u043a\u043e\u0432\u0430" + NBSP + "\u0415." + NBSP + "\u042e.",  # Zhukova E. Yu.
    "\u0422\u0435\u043e\u0440\u0438\u044f \u0441\u043b\u043e\u0432\u0430\u0440\u0435\u0439",  # Teoriya slovarej
    "\u0412\u0432\u0435\u0434\u0435\u043d\u0438\u0435 \u0432 \u0442\u0435\u043e\u0440\u0438\u044e "
    "\u0448\u0438\u0444\u0440\u043e\u0432",  # Vvedenie v teoriyu shifrov
    "No." + NBSP + "3",
    "\u0421." + NBSP + "15\u201327",  # S. 15-27 with an en dash
    "\u2014 2010.",  # em dash
    "E=mc2",  # the <sup> text joins its base in the text content
    "bibliographic typesetting",  # \- hints removed
]
SECTIONS = {
    "books": "\u041a\u043d\u0438\u0433\u0438",  # Knigi
    "articles": "\u0421\u0442\u0430\u0442\u044c\u0438 \u0438 \u0434\u043e\u043a\u043b\u0430\u0434\u044b",
    "english": "Books and papers in English",
}
ENTRIES = 7
# Text that occurs only inside annotations, and so is hidden by /excanno.
ANNOTATION_PHRASES = [
    "\u0423\u0447\u0435\u0431\u043d\u043e\u0435 \u043f\u043e\u0441\u043e\u0431\u0438\u0435",  # Uchebnoe posobie
    "\u00ab\u0431\u043e\u043b\u044c\u0448\u0438\u0445\u00bb",  # <<bol'shih>> in guillemets
    "\u043d\u0430\u0447\u0438\u043d\u0430\u044e\u0449\u0438\u0445",  # nachinayushchih
    "The classic manual",
    "\u201cthe handbook\u201d",
    "95%",
]
# Every citation of the example stands in an annotation: (target, text) of
# each link, the unknown key included.
CITATIONS = sorted([("#5", "5"), ("#1", "1"), ("#3", "3"), ("#X", "X"), ("#3", "3"), ("#2", "2"), ("#1", "1")])
WEB_LINKS = {
    "http://www.example.org/books/ivanov",
    "http://www.example.edu/~petrova/bib2005",
    "http://www.example.com/handbook",
    "http://www.example.net/~smith/guide2003",
}


class Page(html.parser.HTMLParser):
    """What the checks need from the DOM: anchors, links, visible text, comments."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.names = []
        self.links = []  # [class, href, text]
        self.classes = []
        self.comments = []
        self.text = []
        self.in_body = False
        self.hidden = 0
        self.open_links = []

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "body":
            self.in_body = True
        if tag in ("script", "style", "title"):
            self.hidden += 1
        if attrs.get("class"):
            self.classes.extend(attrs["class"].split())
        if tag == "a":
            if "name" in attrs:
                self.names.append(attrs["name"])
            if "href" in attrs:
                link = [attrs.get("class", ""), attrs["href"], ""]
                self.links.append(link)
                self.open_links.append(link)

    def handle_endtag(self, tag):
        if tag in ("script", "style", "title"):
            self.hidden -= 1
        if tag == "a" and self.open_links:
            self.open_links.pop()

    def handle_data(self, data):
        if self.in_body and not self.hidden:
            self.text.append(data)
        for link in self.open_links:
            link[2] += data

    def handle_comment(self, data):
        self.comments.append(data)


class Checks:
    def __init__(self, label):
        self.label = label
        self.failures = []

    def expect(self, ok, message):
        if not ok:
            self.failures.append(message)

    def report(self):
        for message in self.failures:
            print(f"FAIL [{self.label}] {message}")
        if not self.failures:
            print(f"ok [{self.label}]")
        return not self.failures


def check_page(charset, dom, label, excanno, expected_charset):
    checks = Checks(label)
    checks.expect(charset == expected_charset, f"the page was read as {charset}, not as {expected_charset}")
    page = Page()
    page.feed(dom)
    page.close()
    # Runs of white space show as one space; the no-break spaces stay.
    visible = re.sub(r"[ \t\r\n]+", " ", "".join(page.text))
    names = set(page.names)

    for text in EXPECTED_TEXT:
        checks.expect(text in visible, f"visible text lacks {text!r}")
    for number in range(1, ENTRIES + 1):
        checks.expect(str(number) in names, f'no entry anchor <a name="{number}">')
        checks.expect(f"[{number}]" in visible, f"entry number [{number}] not shown")
    checks.expect(str(ENTRIES + 1) not in names, f"more than {ENTRIES} entries")

    contents = [(href, text) for cls, href, text in page.links if cls == "int"]
    checks.expect(sorted(h for h, _ in contents) == sorted("#" + s for s in SECTIONS),
                  f"contents links are {contents}")
    for label_name, title in SECTIONS.items():
        checks.expect(label_name in names, f"no section anchor {label_name!r}")
        checks.expect(("#" + label_name, title) in [(h, t.strip()) for h, t in contents],
                      f"contents link to {label_name!r} does not read {title!r}")
    for cls, href, text in page.links:
        if href.startswith("#") and text != "X":
            checks.expect(href[1:] in names, f"link {text!r} points to missing anchor {href}")
            if cls == "ext":
                checks.expect(href[1:] == text, f"citation link text {text!r} differs from target {href}")
    checks.expect("X" not in names, "an anchor named X exists")
    citations = sorted((href, text) for cls, href, text in page.links if cls == "ext" and href.startswith("#"))
    expected = [] if excanno else CITATIONS
    checks.expect(citations == expected, f"citation links are {citations}, expected {expected}")

    web = {href for cls, href, _ in page.links if cls == "ext" and href.startswith("http")}
    checks.expect(web == WEB_LINKS, f"web links are {sorted(web)}")

    for leftover in ["\\", "{", "}", "&Index;", "&exSKOBKA", "&myTilda", "$"]:
        checks.expect(leftover not in visible, f"visible text holds {leftover!r}")

    # Entities in a comment stay as written; decode them as the page would.
    hidden = re.sub(r"[ \t\r\n]+", " ", html.unescape("".join(page.comments)))
    for phrase in ANNOTATION_PHRASES:
        if excanno:
            checks.expect(phrase not in visible, f"annotation text {phrase!r} is visible")
            checks.expect(phrase in hidden, f"annotation text {phrase!r} is not in a comment")
        else:
            checks.expect(phrase in visible, f"annotation text {phrase!r} is not visible")
    if excanno:
        checks.expect("bibannote" not in page.classes, "an annotation block exists")
    else:
        checks.expect(page.classes.count("bibannote") == 4, "not four annotation blocks")
    return checks.report()


# UTF-8 read as Windows-1251: "Р" or "С" (the leads D0, D1 of the Cyrillic
# letters) followed by what a continuation byte shows as. The no-break space
# (A0) is left out: a tie after a word that ends in "Р" or "С" makes it too.
MOJIBAKE = re.compile("[\u0420\u0421][\u0402-\u040f\u0452-\u045f\u2018-\u2022\u2026\u2030\u2039\u203a"
                      "\u20ac\u2116\u2122\u00a1-\u00bf]")
CYRILLIC_WORD = re.compile("[\u0400-\u04ff]+")


def check_utf8_bibliography(charset, text, source, label):
    """A UTF-8 input with /utf8: every Cyrillic word of it shows, nothing garbled."""
    checks = Checks(label)
    checks.expect(charset == "UTF-8", f"the page was read as {charset}, not as UTF-8")
    with open(source, "rb") as f:
        # The page shows the text without its braces: "{Р}умынско" is one word.
        words = set(CYRILLIC_WORD.findall(re.sub("[{}]", "", f.read().decode("utf-8"))))
    checks.expect(len(words) > 100, f"only {len(words)} Cyrillic words in {source}")
    shown = set(CYRILLIC_WORD.findall(text))
    missing = sorted(words - shown)
    checks.expect(not missing, f"{len(missing)} Cyrillic words of the input not shown, such as {missing[:5]}")
    checks.expect("\ufffd" not in text, f"{text.count(chr(0xfffd))} replacement characters shown")
    garbled = MOJIBAKE.findall(text)
    checks.expect(not garbled, f"UTF-8 read as Windows-1251: {garbled[:5]}")
    return checks.report()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe", required=True, help="the quillmark program")
    parser.add_argument("--sample", required=True, help="examples/sample.bbl")
    parser.add_argument("--template", required=True, help="the page template")
    parser.add_argument("--corpus", help="a folder of real bibliographies (checked when present)")
    parser.add_argument("--chromium", help="the browser (default /usr/bin/chromium)")
    parser.add_argument("--keep", help="directory to leave the pages in")
    args = parser.parse_args()

    chromium = find_chromium(args.chromium)
    if chromium is None:
        print("chromium is not installed; skipping the browser check")
        return SKIP

    runs = [("plain", []), ("excanno", ["/excanno"]), ("utf8", ["/utf8"]), ("utf8-excanno", ["/utf8", "/excanno"])]
    template = os.path.abspath(args.template)
    utf8_source = os.path.join(args.corpus, "gost-utf8-ugost2008.bbl") if args.corpus else None
    if utf8_source and not os.path.isfile(utf8_source):
        print(f"{utf8_source} is absent; its check is left out")
        utf8_source = None
    ok = True
    with tempfile.TemporaryDirectory(prefix="quillmark-browser-") as work:
        out_dir = args.keep or work
        os.makedirs(out_dir, exist_ok=True)
        pages = []
        for label, options in runs:
            pages.append(os.path.join(out_dir, f"sample-{label}.html"))
            convert(args.exe, os.path.abspath(args.sample), template, pages[-1], options)
        if utf8_source:
            pages.append(os.path.join(out_dir, "gost-utf8-ugost2008.html"))
            convert(args.exe, utf8_source, template, pages[-1], ["/utf8"])
        frames = read_pages(chromium, pages, work)
        for (label, options), frame in zip(runs, frames):
            ok = check_page(frame.charset, frame.dom, label, excanno="/excanno" in options,
                            expected_charset="UTF-8" if "/utf8" in options else "windows-1251") and ok
        if utf8_source:
            ok = check_utf8_bibliography(frames[-1].charset, frames[-1].text, utf8_source, "gost-utf8 /utf8") and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
