#!/usr/bin/env python3
"""Converts the example bibliography and checks the page a real browser makes of it.

The page is written as Windows-1251 bytes and relies on the template's charset
declaration to be read right; links and anchors only work when the numbers and
labels the program writes line up. Both are things only a browser can confirm,
so this opens the page in headless Chromium, takes the DOM it built and checks:

  * the Cyrillic names and titles decode to the expected Unicode letters;
  * every entry has its anchor, and every contents link and citation link of a
    known key points to an anchor on the page; the unknown key shows as "X";
  * the web-address links lose the trailing slash of the address;
  * no macro, brace or placeholder is left in the visible text;
  * with /excanno, the annotations are in comments and nowhere visible.

Exit status 0 when every check passes, 1 on a failure, 77 when Chromium is
not installed (CTest reports the test as skipped).
"""

import argparse
import html
import html.parser
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77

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


def find_chromium(explicit):
    for candidate in [explicit, "/usr/bin/chromium", shutil.which("chromium")]:
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    return None


# The page is shown in a frame of a UTF-8 harness page. A frame without a
# charset of its own inherits its parent's, which keeps Chromium from guessing
# the page's encoding from its bytes (it guesses Windows-1251 right for the
# example): the Cyrillic text only comes out right through the declaration.
# The harness copies the frame's DOM, serialised, into a <pre>, together with
# the encoding the frame was read in.
HARNESS = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>harness</title></head>
<body><iframe id="page" src="{page}"></iframe>
<script>
window.addEventListener("load", function () {{
  var doc = document.getElementById("page").contentDocument;
  var out = document.createElement("pre");
  out.id = "frame-dom";
  out.setAttribute("data-charset", doc ? doc.characterSet : "unreadable");
  out.textContent = doc ? doc.documentElement.outerHTML : "";
  document.body.appendChild(out);
}});
</script></body></html>
"""


class Harness(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.charset = None
        self.dom = None
        self.inside = False

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "pre" and attrs.get("id") == "frame-dom":
            self.charset = attrs.get("data-charset")
            self.dom = ""
            self.inside = True

    def handle_endtag(self, tag):
        if tag == "pre":
            self.inside = False

    def handle_data(self, data):
        if self.inside:
            self.dom += data


def dump_dom(chromium, page_path, profile_dir):
    """Returns the encoding Chromium read the page in and the DOM it built."""
    harness_path = page_path + ".harness.html"
    with open(harness_path, "w", encoding="utf-8") as harness:
        harness.write(HARNESS.format(page=os.path.basename(page_path)))
    command = [
        chromium, "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
        "--disable-component-update", "--disable-sync", f"--user-data-dir={profile_dir}",
        # Lets the harness read the frame: file pages are otherwise each their own origin.
        "--allow-file-access-from-files",
    ]
    if os.geteuid() == 0:
        command.append("--no-sandbox")  # Chromium refuses to run as root with its sandbox
    command += ["--dump-dom", "file://" + os.path.abspath(harness_path)]
    done = subprocess.run(command, capture_output=True, timeout=120)
    if done.returncode != 0:
        raise RuntimeError(f"chromium exited with {done.returncode}: {done.stderr.decode(errors='replace')}")
    harness = Harness()
    harness.feed(done.stdout.decode("utf-8"))
    harness.close()
    if harness.dom is None:
        raise RuntimeError("the harness page did not report the frame's DOM")
    return harness.charset, harness.dom


def convert(exe, sample, template, out_path, options):
    done = subprocess.run([exe, sample, out_path, "/tpl=" + template, "/silent", *options],
                          capture_output=True, timeout=60)
    if done.returncode != 0:
        raise RuntimeError(f"quillmark exited with {done.returncode}: {done.stderr.decode(errors='replace')}")
    return done.stdout


def check_page(charset, dom, label, excanno):
    checks = Checks(label)
    checks.expect(charset == "windows-1251", f"the page was read as {charset}, not as windows-1251")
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe", required=True, help="the quillmark program")
    parser.add_argument("--sample", required=True, help="examples/sample.bbl")
    parser.add_argument("--template", required=True, help="the page template")
    parser.add_argument("--chromium", help="the browser (default /usr/bin/chromium)")
    parser.add_argument("--keep", help="directory to leave the pages in")
    args = parser.parse_args()

    chromium = find_chromium(args.chromium)
    if chromium is None:
        print("chromium is not installed; skipping the browser check")
        return SKIP

    ok = True
    with tempfile.TemporaryDirectory(prefix="quillmark-browser-") as work:
        out_dir = args.keep or work
        os.makedirs(out_dir, exist_ok=True)
        for label, options in [("plain", []), ("excanno", ["/excanno"])]:
            page_path = os.path.join(out_dir, f"sample-{label}.html")
            convert(args.exe, os.path.abspath(args.sample), os.path.abspath(args.template), page_path, options)
            profile = tempfile.mkdtemp(prefix="profile-", dir=work)
            charset, dom = dump_dom(chromium, page_path, profile)
            ok = check_page(charset, dom, label, excanno=bool(options)) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
