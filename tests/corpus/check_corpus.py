#!/usr/bin/env python3
"""Converts every real bibliography of the corpus folder with /latex and checks the pages.

Each file is converted twice, into a Windows-1251 page and with /utf8 into a
UTF-8 page (which must then hold no numeric character reference).

The corpus (../shared/corpus beside the source tree) holds what BibTeX's stock
styles write for real .bib files; no one on this project wrote them. For each
file the page, read in the charset that its template declares, must give:

  * visible text without LaTeX: no command (\\word, or \\ and one sign), no
    brace beyond those the input writes as \\{ and \\}, no replacement
    character and no UTF-8 read as Windows-1251;
  * markup where every element that is opened is closed, in order, inside
    the row that opened it, and the page closing its table, body and html;
  * an anchor for every \\bibitem and \\harvarditem, named by the entry's
    number; either every anchor showing a mark in square brackets, or (an
    author-year style, which prints no label) every anchor empty; every
    citation showing the mark of the entry it links to, or in an author-year
    style words (an author or a year) and no mark in square brackets; every
    internal link reaching an anchor; every web link an absolute http, https,
    ftp or mailto address without a doubled scheme, or a relative one (an
    address written without a scheme), with no blank, quote or angle
    bracket in it;
  * a console that reports each untranslated command once, in the form
    "[103:0] Warning: LaTeX command not translated: \\name (N times).", the
    first hundred only, then "[103:0] Warning: ... and N more LaTeX commands
    not translated.", and ends with the completion line;
  * where tidy is installed, no error and no warning from it.

Exit status 0 when every check passes, 1 on a failure, 77 when the corpus
folder is absent (CTest reports the test as skipped).
"""

import argparse
import html.parser
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from page_tidy import tidy_messages  # noqa: E402

SKIP = 77
RAW = re.compile(r"\\(?:[A-Za-z]+|[^A-Za-z])")
MOJIBAKE = re.compile("[\u0420\u0421][\u0402-\u040f\u0452-\u045f\u2018-\u2022\u2026\u2030\u2039\u203a"
                      "\u20ac\u2116\u2122\u00a0-\u00bf]")
URL = re.compile(r"^(?:(?:https?|ftp)://|mailto:|(?![A-Za-z][A-Za-z0-9+.-]*:))[^\s\"<>]+$")
UNKNOWN_LINE = re.compile(r"^\[103:0\] Warning: LaTeX command not translated: (\\\S+) \((\d+) times?\)\.$")
MORE_UNKNOWN_LINE = re.compile(r"^\[103:0\] Warning: \.\.\. and (\d+) more LaTeX commands? not translated\.$")
LISTED = 100


def garbled_pairs(text):
    """UTF-8 read as Windows-1251 turns each letter into one of these pairs. Р or С before a
    no-break space is also what real text holds (an abbreviation before a tie: "НИР~/"), so
    such a pair counts only beside another one, as in a garbled word."""
    pairs = [m.start() for m in MOJIBAKE.finditer(text)]
    at = set(pairs)
    return sum(1 for p in pairs if text[p + 1] != "\u00a0" or p - 2 in at or p + 2 in at)


VOID = {"meta", "br", "hr", "img", "link", "input", "wbr"}
HIDDEN = {"head", "style", "script", "title"}


class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack = []
        self.faults = []
        self.text = []
        self.anchors = {}  # id or name -> the text of its element
        self.links = []
        self.marks = []  # (anchor id, shown text) of each entry's mark
        self.row_depth = None
        self.current_anchor = None
        self.anchor_text = []
        self.citations = []  # (entry number linked to, shown text)
        self.current_cite = None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "tr":
            if self.row_depth is not None:
                self.faults.append("a row opened inside a row")
            self.row_depth = len(self.stack)
        if tag not in VOID:
            self.stack.append(tag)
        for k in ("id", "name"):
            if a.get(k):
                if a[k] in self.anchors:
                    self.faults.append("anchor %r twice" % a[k])
                self.anchors[a[k]] = ""
        if tag == "a":
            if "href" in a:
                self.links.append(a["href"] or "")
                if (a["href"] or "").startswith("#") and a["href"][1:].isdigit():
                    self.current_cite = (a["href"][1:], [])
            if a.get("id", "").isdigit() and a.get("class") == "int":
                self.current_anchor = a["id"]
                self.anchor_text = []

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)
        if tag not in VOID:
            self.handle_endtag(tag)

    def handle_endtag(self, tag):
        if tag in VOID:
            return
        if not self.stack or self.stack[-1] != tag:
            self.faults.append("</%s> closes %s" % (tag, self.stack[-1] if self.stack else "nothing"))
            if tag in self.stack:
                while self.stack.pop() != tag:
                    pass
            return
        self.stack.pop()
        if tag == "a" and self.current_anchor is not None:
            self.marks.append((self.current_anchor, "".join(self.anchor_text)))
            self.current_anchor = None
        if tag == "a" and self.current_cite is not None:
            self.citations.append((self.current_cite[0], "".join(self.current_cite[1])))
            self.current_cite = None
        if tag == "tr":
            if self.row_depth != len(self.stack):
                self.faults.append("a row leaves elements open")
            self.row_depth = None

    def handle_data(self, data):
        if any(t in HIDDEN for t in self.stack):
            return
        self.text.append(data)
        if self.current_anchor is not None:
            self.anchor_text.append(data)
        if self.current_cite is not None:
            self.current_cite[1].append(data)


def declared_charset(data):
    m = re.search(rb'charset="?([A-Za-z0-9_-]+)', data[:4096])
    return m.group(1).decode() if m else "utf-8"


def check_file(exe, template, bbl, work, options):
    faults = []
    base = os.path.splitext(os.path.basename(bbl))[0]
    out = os.path.join(work, base + ".html")
    p = subprocess.run([exe, bbl, out, "/tpl=" + template] + options,
                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    if p.returncode != 0 or p.stderr:
        return ["exit status %d, stderr %r" % (p.returncode, p.stderr[:200])], 0
    data = open(out, "rb").read()
    if not data.endswith(b"</table>\r\n</body>\r\n</html>\r\n"):
        faults.append("the page does not close its table, body and html")
    charset = declared_charset(data)
    if charset.lower() != ("utf-8" if "/utf8" in options else "windows-1251"):
        faults.append("the page declares %s" % charset)
    if "/utf8" in options and (b"&#" in data or data.decode("utf-8", "replace").count("\ufffd")):
        faults.append("a UTF-8 page with numeric references or bytes that are not UTF-8")
    text = data.decode(charset, "replace")
    page = Page()
    page.feed(text)
    page.close()
    faults += page.faults
    if page.stack:
        faults.append("left open at the end: %s" % " ".join(page.stack))

    visible = "".join(page.text)
    source = open(bbl, "rb").read()
    # A backslash the bibliography asks to show is text, not left-over LaTeX
    # (tugboat.def's \macro is its \cs).
    shown = len(re.findall(rb"\\(?:textbackslash|backslash|bs|cs|macro)(?![A-Za-z])|\\char\s*92", source))
    raw = RAW.findall(visible)
    if len(raw) > shown:
        faults.append("LaTeX in the visible text: %s" % " ".join(sorted(set(raw))[:10]))
    literal = len(re.findall(rb"\\[{}]", source))
    braces = visible.count("{") + visible.count("}") - literal
    if braces > 0:
        faults.append("%d braces in the visible text" % braces)
    bad_chars = visible.count("\ufffd") + garbled_pairs(visible)
    if bad_chars:
        faults.append("%d replacement or wrongly decoded characters" % bad_chars)

    items = len(re.findall(rb"\\(?:bibitem|harvarditem)(?![A-Za-z])", source))
    if len(page.marks) != items:
        faults.append("%d entries, %d marks" % (items, len(page.marks)))
    author_year = bool(page.marks) and page.marks[0][1] == ""
    for number, (anchor, shown) in enumerate(page.marks, 1):
        bracketed = shown.startswith("[") and shown.endswith("]") and len(shown) > 2
        if anchor != str(number) or (shown != "" if author_year else not bracketed):
            faults.append("entry %d: anchor %r shows %r" % (number, anchor, shown))
            break
    if author_year:
        wrong = [(n, t) for n, t in page.citations
                 if not re.search(r"\w", t) or re.fullmatch(r"\[[^\]]*\]", t.strip())]
    else:
        shown = {anchor: text[1:-1] for anchor, text in page.marks}
        wrong = [(n, t) for n, t in page.citations if n in shown and shown[n] != t]
    if wrong:
        faults.append("citations that do not show their entry's mark or author and year: %s" % wrong[:3])
    dead = [h for h in page.links if h.startswith("#") and h[1:] not in page.anchors]
    if dead:
        faults.append("dead internal links: %s" % " ".join(dead[:5]))
    bad = [h for h in page.links if not h.startswith("#") and (not URL.match(h) or "://http" in h)]
    if bad:
        faults.append("bad web links: %s" % " ".join(bad[:5]))

    console = p.stdout.decode("latin-1").split("\r\n")
    if console[-1] != "" or console[-2] != "--Work complete. Good luck!":
        faults.append("the console does not end with the completion line")
    unknown = 0
    names = set()
    more = None
    for line in console:
        if "[103:" not in line:
            continue
        m = MORE_UNKNOWN_LINE.match(line)
        if m and more is None and len(names) == LISTED and (m.group(1) == "1") == line.endswith("command not translated."):
            more = int(m.group(1))
            continue
        m = UNKNOWN_LINE.match(line) if more is None else None
        if not m or (m.group(2) == "1") != line.endswith("time)."):
            faults.append("console line %r" % line)
            continue
        if m.group(1) in names:
            faults.append("%s reported twice" % m.group(1))
        names.add(m.group(1))
        unknown += int(m.group(2))

    tidy = [line for line in tidy_messages(text) or [] if " - Error: " in line or " - Warning: " in line]
    if tidy:
        faults.append("tidy: %s" % "; ".join(tidy[:3]))
    return faults, unknown


# Files whose faults are known and being mended: reported, not failed. Each
# entry says what is wrong; remove it with the fix.
KNOWN_FAULTS = {}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--exe", required=True)
    ap.add_argument("--template", required=True)
    ap.add_argument("--corpus", required=True)
    args = ap.parse_args()
    if not os.path.isdir(args.corpus):
        print("no corpus folder at %s: skipped" % args.corpus)
        return SKIP
    files = sorted(f for f in os.listdir(args.corpus) if f.endswith(".bbl"))
    if not files:
        print("no .bbl files in %s: skipped" % args.corpus)
        return SKIP
    failed = False
    with tempfile.TemporaryDirectory() as work:
        for options in (["/latex"], ["/latex", "/utf8"]):
            for name in files:
                faults, unknown = check_file(args.exe, args.template, os.path.join(args.corpus, name), work, options)
                known = KNOWN_FAULTS.get(name) if faults else None
                print("%-28s %-12s %s (%d command occurrences not translated)" % (
                    name, " ".join(options), ("known fault: " + known) if known else "FAIL" if faults else "ok", unknown))
                for fault in faults:
                    print("    " + fault)
                failed = failed or (bool(faults) and not known)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
