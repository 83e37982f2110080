#!/usr/bin/env python3
"""Converts every bibliography of the corpus folder with /json and checks the document against the page.

For each file, /json (with and without /excanno) must give one JSON document
that Python's json module parses, and whose entries match the rows of the
/latex /utf8 page one to one: the same numbers in order, each showing the
same mark and the same HTML; its sections match the page's headings (id and
title) in order, and every entry's section index names the last section
before it.

Exit status 0 when every check passes, 1 on a failure, 77 when the corpus
folder is absent (CTest reports the test as skipped).
"""

import argparse
import glob
import json
import os
import re
import subprocess
import sys
import tempfile

SKIP = 77
ROW = re.compile(
    r'<tr><td><div class="bibtitle"><a id="(\d+)" class="int">(?:\[(.*?)\]</a> |</a>)(.*)</div></td></tr>$')
HEADING = re.compile(r'<tr><td><h2 id="([^"]*)">(.*)</h2></td></tr>$')


def run(exe, source, out, options, template):
    done = subprocess.run([exe, source, out, "/tpl=" + template] + options, capture_output=True, timeout=300)
    if done.returncode != 0:
        raise AssertionError(f"exit status {done.returncode}: {done.stderr!r}")
    return done.stdout


def page_rows(page):
    """The page's headings and entry rows in order: ("h", id, title) or ("e", number, mark, html)."""
    rows = []
    for line in page.split("\r\n"):
        m = HEADING.match(line)
        if m:
            rows.append(("h", m.group(1), m.group(2)))
            continue
        m = ROW.match(line)
        if m:
            rows.append(("e", int(m.group(1)), m.group(2) or "", m.group(3)))
    return rows


def check(exe, source, template, work, options):
    page_file = os.path.join(work, "page.htm")
    json_file = os.path.join(work, "page.json")
    page_console = run(exe, source, page_file, ["/latex", "/utf8"] + options, template)
    json_console = run(exe, source, json_file, ["/json"] + options, template)
    if page_console != json_console:
        return ["the console differs from the page's"]
    with open(json_file, "rb") as f:
        document = json.loads(f.read().decode("utf-8"))
    with open(page_file, "rb") as f:
        rows = page_rows(f.read().decode("utf-8"))
    faults = []
    expected = []
    sections = document["sections"]
    entries = document["entries"]
    for j, section in enumerate(sections):
        section["_at"] = j
    pending = list(sections)
    for entry in entries:
        while pending and pending[0]["first_entry"] <= entry["number"] - 1:
            s = pending.pop(0)
            expected.append(("h", s["id"], s["title_html"]))
        expected.append(("e", entry["number"], entry["mark_html"], entry["html"]))
    expected += [("h", s["id"], s["title_html"]) for s in pending]
    if len(expected) != len(rows):
        faults.append(f"{len(expected)} rows in the document, {len(rows)} on the page")
    for want, got in zip(expected, rows):
        if want != got:
            faults.append(f"document {want!r:.200} but page {got!r:.200}")
            break
    for i, entry in enumerate(entries):
        if entry["number"] != i + 1:
            faults.append(f"entry {i} numbered {entry['number']}")
        want = None
        for s in sections:
            if s["first_entry"] <= i:
                want = s["_at"]
        if entry["section"] != want:
            faults.append(f"entry {i + 1} in section {entry['section']}, expected {want}")
            break
        if not isinstance(entry["links"], list) or not isinstance(entry["text"], str):
            faults.append(f"entry {i + 1}: links or text of the wrong type")
    return faults


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--template", required=True)
    ap.add_argument("--corpus", required=True)
    args = ap.parse_args()
    files = sorted(glob.glob(os.path.join(args.corpus, "*.bbl")))
    if not os.path.isdir(args.corpus) or not files:
        print(f"no corpus at {args.corpus}: skipped")
        return SKIP
    failed = 0
    with tempfile.TemporaryDirectory() as work:
        for source in files:
            for options in ([], ["/excanno"]):
                try:
                    faults = check(args.exe, source, args.template, work, options)
                except (AssertionError, ValueError, KeyError) as error:
                    faults = [f"{type(error).__name__}: {error}"]
                name = os.path.basename(source) + (" " + " ".join(options) if options else "")
                if faults:
                    failed += 1
                    print(f"FAIL {name}")
                    for fault in faults[:5]:
                        print(f"  {fault}")
                else:
                    print(f"ok   {name}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
