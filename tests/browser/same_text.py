#!/usr/bin/env python3
"""Checks that /utf8 changes a page's bytes but not what a reader sees.

Every bibliography of a corpus folder that is not UTF-8 (Windows-1251 or
plain ASCII) is converted twice with the shipped template: as a Windows-1251
page and with /utf8. Headless Chromium reads both; each must be read in the
charset it is written in, and the text the browser shows (innerText) must be
the same.

Exit status 0 when every page passes, 1 on a failure, 77 when Chromium or the
corpus folder is missing (CTest reports the test as skipped).
"""

import argparse
import os
import sys
import tempfile

from harness import SKIP, convert, find_chromium, read_pages


def is_utf8_with_letters(data):
    try:
        data.decode("utf-8")
    except UnicodeDecodeError:
        return False
    return any(b >= 0x80 for b in data)


def first_difference(a, b):
    at = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
    return at, a[max(0, at - 40):at + 40], b[max(0, at - 40):at + 40]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe", required=True, help="the quillmark program")
    parser.add_argument("--template", required=True, help="the page template")
    parser.add_argument("--corpus", required=True, help="the folder of bibliographies")
    parser.add_argument("--chromium", help="the browser (default /usr/bin/chromium)")
    parser.add_argument("--keep", help="directory to leave the pages in")
    args = parser.parse_args()

    chromium = find_chromium(args.chromium)
    if chromium is None:
        print("chromium is not installed; skipping the comparison")
        return SKIP
    if not os.path.isdir(args.corpus):
        print(f"{args.corpus} is absent; skipping the comparison")
        return SKIP
    sources = []
    for name in sorted(os.listdir(args.corpus)):
        path = os.path.join(args.corpus, name)
        if name.endswith(".bbl") and os.path.isfile(path):
            with open(path, "rb") as f:
                if not is_utf8_with_letters(f.read()):
                    sources.append(path)
    if not sources:
        print(f"no Windows-1251 or ASCII bibliography in {args.corpus}; skipping the comparison")
        return SKIP

    template = os.path.abspath(args.template)
    failures = 0
    with tempfile.TemporaryDirectory(prefix="quillmark-same-text-") as work:
        out_dir = args.keep or work
        os.makedirs(out_dir, exist_ok=True)
        pages = []
        for source in sources:
            stem = os.path.splitext(os.path.basename(source))[0]
            for suffix, options in [("1251", []), ("utf8", ["/utf8"])]:
                pages.append(os.path.join(out_dir, f"{stem}-{suffix}.html"))
                convert(args.exe, source, template, pages[-1], options)
        frames = read_pages(chromium, pages, work)
        for index, source in enumerate(sources):
            plain, utf8 = frames[2 * index], frames[2 * index + 1]
            name = os.path.basename(source)
            problems = []
            if plain.charset != "windows-1251":
                problems.append(f"the Windows-1251 page was read as {plain.charset}")
            if utf8.charset != "UTF-8":
                problems.append(f"the /utf8 page was read as {utf8.charset}")
            if not plain.text.strip():
                problems.append("the page shows no text")
            if plain.text != utf8.text:
                at, a, b = first_difference(plain.text, utf8.text)
                problems.append(f"the shown texts differ at character {at}: {a!r} against {b!r}")
            for problem in problems:
                print(f"FAIL [{name}] {problem}")
            if not problems:
                print(f"ok [{name}] {len(plain.text)} characters shown alike")
            failures += bool(problems)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
