#!/usr/bin/env python3
"""The publication page end to end: a small .bib through BibTeX with
/group=year /order=newest /highlight="Donald E. Knuth" and the field options.
Every entry stands once in its group, the groups newest first, every Knuth
entry shows his name in bold and no other name is bold, the COinS metadata
reads back with urllib.parse.parse_qs, and tidy reports nothing. Exit 77
(skipped) without BibTeX or tidy."""
import argparse
import html.parser
import os
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from page_tidy import tidy_messages  # noqa: E402


class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.rows = []  # ("h2", text) or ("entry", id, text, [bold texts], coins)
        self.strong = 0
        self.in_h2 = False
        self.entry = None
        self.details = 0

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "h2":
            self.in_h2 = True
            self.rows.append(["h2", ""])
        elif tag == "div" and a.get("class") == "bibtitle":
            self.entry = ["entry", None, "", [], None]
            self.rows.append(self.entry)
        elif tag == "a" and self.entry is not None and a.get("class") == "int" and self.entry[1] is None:
            self.entry[1] = a.get("id", "")
        elif tag == "strong":
            self.strong += 1
            self.entry[3].append("")
        elif tag == "span" and a.get("class") == "Z3988":
            self.entry[4] = a["title"]
        elif tag == "details":
            self.details += 1

    def handle_endtag(self, tag):
        if tag == "h2":
            self.in_h2 = False
        elif tag == "strong":
            self.strong -= 1
        elif tag == "details":
            self.details -= 1
        elif tag == "td":
            self.entry = None

    def handle_data(self, data):
        if self.in_h2:
            self.rows[-1][1] += data
        elif self.entry is not None and not self.details:
            self.entry[2] += data
            if self.strong:
                self.entry[3][-1] += data


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--bib", required=True)
    ap.add_argument("--template", required=True)
    args = ap.parse_args()
    if not shutil.which("bibtex") or not shutil.which("tidy"):
        print("BibTeX or tidy is not installed")
        return 77
    failures = []
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, "refs.html")
        run = subprocess.run([args.exe, args.bib, out, "/utf8", "/tpl=" + args.template, "/group=year",
                              "/order=newest", "/highlight=Donald E. Knuth", "/buttons", "/abstract",
                              "/source", "/coins", "/silent"], capture_output=True)
        if run.returncode != 0:
            print(run.stdout.decode(), run.stderr.decode())
            return 1
        text = open(out, encoding="utf-8").read()
        page = Page()
        page.feed(text)
        groups = []
        for row in page.rows:
            if row[0] == "h2":
                groups.append((row[1], []))
            else:
                groups[-1][1].append(row)
        names = [g for g, _ in groups]
        if names != ["1986", "1984", "1981", "No year"]:
            failures.append("groups: %r" % names)
        keys = {g: [re.sub(r"\s+", " ", e[2])[:30] for e in entries] for g, entries in groups}
        if [len(e) for _, e in groups] != [2, 1, 1, 1]:
            failures.append("entries per group: %r" % keys)
        # Newest first within 1986: January's typefaces after March's paper.
        if not groups[0][1][0][2].strip().startswith("[1] Leslie"):
            failures.append("order within 1986: %r" % keys["1986"])
        for _, entries in groups:
            for e in entries:
                is_knuths = "Knuth" in e[2] and ("Donald" in e[2] or "D." in e[2]) and "Jill" not in e[2]
                bold = [re.sub(r"\s", " ", b) for b in e[3]]
                if is_knuths and not bold:
                    failures.append("no bold name in %r" % e[2])
                for b in bold:
                    if b not in ("Donald E. Knuth", "D. Knuth", "Knuth, D."):
                        failures.append("bold %r in %r" % (b, e[2]))
                # The metadata, read back as a reference manager reads it.
                q = urllib.parse.parse_qs(e[4], keep_blank_values=True)
                if q.get("ctx_ver") != ["Z39.88-2004"]:
                    failures.append("COinS version in %r" % e[4])
                title = (q.get("rft.atitle") or q.get("rft.btitle") or q.get("rft.title") or [""])[0]
                if not title or title.replace("TeX", "") not in e[2].replace("TeX", "").replace("\u00a0", " "):
                    if title.lower() not in e[2].lower():
                        failures.append("COinS title %r for %r" % (title, e[2]))
                for au in q.get("rft.au", []):
                    if au.split(",")[0] not in e[2]:
                        failures.append("COinS author %r for %r" % (au, e[2]))
                date = q.get("rft.date", [""])[0]
                group_year = [g for g, es in groups if e in es][0]
                if group_year != "No year" and not date.startswith(group_year):
                    failures.append("COinS date %r under %s" % (date, group_year))
        if re.search(r"href=\"\s*javascript", text, re.I):
            failures.append("a javascript: address made it into the page")
        if "https://doi.org/10.1002/spe.4380111102" not in text or "https://arxiv.org/abs/1234.5678" not in text:
            failures.append("field links missing")
        # An empty span is what COinS is: tidy is told not to count it.
        report = tidy_messages(text, "--drop-empty-elements", "no")
        if report:
            failures.append("tidy: " + "\n".join(report))
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
