#!/usr/bin/env python3
"""Compares the /latex page of every bibliography of a folder with what LaTeX prints.

    check_latex_reference.py --exe QUILLMARK --tool latex_reference.py
                             (--corpus DIR | --make SCRIPT) [--floors FILE] [--jobs N]

The bibliographies are the .bbl files of --corpus, or those that --make's
script writes into a scratch folder (it is run as SCRIPT --out DIR --jobs N;
its status 77 skips the test). Each file is converted with /latex /utf8 and
handed, with its page, to the shared tool latex_reference.py, which typesets
the bibliography with LaTeX and compares the two entry by entry. The figures
each file must reach stand in --floors (latex_reference_floors.json beside
this script unless given): the mean similarity at least "mean", at most
"below_0.9" entries under 0.9, at most "marks_differ" marks unlike LaTeX's
labels, and at most "missing" (when given; else none) of the entries that
LaTeX prints missing from the page.
A file the table does not name must reach the figures of its "*" row.

Exit status 0 when every file reaches its figures, 1 when one does not, 77
when the corpus folder, the tool or LaTeX itself is absent (CTest reports the
test as skipped).
"""

import argparse
import concurrent.futures
import json
import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))


def compare(exe, tool, bbl, work):
    name = os.path.splitext(os.path.basename(bbl))[0]
    page = os.path.join(work, name + ".html")
    run = subprocess.run([exe, bbl, page, "/latex", "/utf8", "/silent"], capture_output=True)
    if run.returncode != 0:
        return name, None, "quillmark exited with %d: %s" % (run.returncode, run.stderr.decode(errors="replace"))
    out = subprocess.run([sys.executable, tool, bbl, "--page", page, "--json", "--worst", "5"],
                         capture_output=True, timeout=900)
    try:
        return name, json.loads(out.stdout), None
    except json.JSONDecodeError:
        return name, None, "latex_reference.py gave no figures: " + out.stderr.decode(errors="replace")[-2000:]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    source = parser.add_mutually_exclusive_group(required=True)
    source.add_argument("--corpus")
    source.add_argument("--make")
    parser.add_argument("--tool", required=True)
    parser.add_argument("--floors", default=os.path.join(HERE, "latex_reference_floors.json"))
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    args = parser.parse_args()

    if (args.corpus and not os.path.isdir(args.corpus)) or not os.path.isfile(args.tool):
        print("corpus folder or latex_reference.py absent: skipped")
        return SKIP
    if not (shutil.which("lualatex") or shutil.which("pdflatex")) or not shutil.which("pdftotext"):
        print("LaTeX or pdftotext not installed: skipped")
        return SKIP
    with open(args.floors, encoding="utf-8") as f:
        floors = json.load(f)

    with tempfile.TemporaryDirectory() as work:
        folder = args.corpus
        if args.make:
            folder = os.path.join(work, "bbl")
            made = subprocess.run([sys.executable, args.make, "--out", folder, "--jobs", str(args.jobs)],
                                  capture_output=True, text=True)
            print(made.stdout + made.stderr, end="")
            if made.returncode != 0:
                return SKIP if made.returncode == SKIP else 1
        files = sorted(os.path.join(folder, n) for n in os.listdir(folder) if n.endswith(".bbl"))
        return judge(args, floors, files, work)


def judge(args, floors, files, work):
    """Compares every file with what LaTeX prints; 0 when each reaches its floors, else 1."""
    failed = False
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for name, figures, error in pool.map(lambda b: compare(args.exe, args.tool, b, work), files):
            if error:
                print("FAIL %s: %s" % (name, error))
                failed = True
                continue
            floor = floors.get(name, floors["*"])
            faults = []
            if figures["missing"] > floor.get("missing", 0):
                faults.append("%d entries LaTeX prints are missing" % figures["missing"])
            if figures["mean"] < floor["mean"]:
                faults.append("mean similarity %.4f below %.4f" % (figures["mean"], floor["mean"]))
            if figures["below_0.9"] > floor["below_0.9"]:
                faults.append("%d entries below 0.9 (at most %d)" % (figures["below_0.9"], floor["below_0.9"]))
            if figures["marks_differ"] > floor["marks_differ"]:
                faults.append("%d marks unlike LaTeX's (at most %d)" % (figures["marks_differ"], floor["marks_differ"]))
            status = "FAIL" if faults else "ok"
            print("%s %s: mean %.4f, lowest %.4f, below 0.9: %d, marks unlike: %d, missing: %d"
                  % (status, name, figures["mean"], figures["lowest"], figures["below_0.9"],
                     figures["marks_differ"], figures["missing"]))
            for fault in faults:
                print("    " + fault)
            if faults:
                failed = True
                for worst in figures.get("worst", []):
                    print("    [%s] %.3f\n      LaTeX: %s\n      page:  %s"
                          % (worst["entry"], worst["similarity"], worst["latex"], worst["page"].strip()))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
