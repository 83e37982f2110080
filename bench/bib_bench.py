"""From a .bib to the page: `quillmark tugboat.bib x.html /style=unsrt`
beside BibTeX alone on the same .aux and beside `bibtex2html -s unsrt` on the
same file, in one run, the commands alternating round by round; the figures
are medians of wall time, process start-up included. The same run with
/json, which also reads the .bib's fields (with btparse, while BibTeX
works), is measured beside them.

Used by run_bench.py; it never fails the run over a figure or a missing
program.
"""

import os
import shutil
import statistics
import subprocess
import sys

from real_bench import timed

BIB = "tugboat.bib"
STYLE = "unsrt"
TARGET_BIBTEX = 1.25   # quillmark at most this many times BibTeX alone
TARGET_PEER = 2.5      # bibtex2html at least this many times quillmark
ROUNDS, ROUNDS_QUICK = 15, 5


def run(exe, work, tpl, quick=False, out=sys.stdout):
    kpsewhich = shutil.which("kpsewhich")
    bibtex = shutil.which("bibtex")
    if not kpsewhich or not bibtex:
        print("from .bib: skipped (TeX Live's bibtex and kpsewhich are needed)", file=out)
        return True
    bib = subprocess.run([kpsewhich, BIB], capture_output=True, text=True).stdout.strip()
    if not bib:
        print("from .bib: skipped (%s not found)" % BIB, file=out)
        return True
    os.makedirs(work, exist_ok=True)
    link = os.path.join(work, "db1.bib")
    if not os.path.lexists(link):
        os.symlink(bib, link)
    with open(os.path.join(work, "alone.aux"), "w") as aux:
        aux.write("\\citation{*}\n\\bibstyle{%s}\n\\bibdata{db1}\n" % STYLE)
    commands = {
        "quillmark": [os.path.abspath(exe), bib, "x.html", "/style=" + STYLE, "/tpl=" + os.path.abspath(tpl)],
        "quillmark /json": [os.path.abspath(exe), bib, "x.json", "/style=" + STYLE, "/json"],
        "bibtex": [bibtex, "alone"],
    }
    peer = shutil.which("bibtex2html")
    if peer:
        commands["bibtex2html"] = [peer, "-s", STYLE, "-o", "peer", bib]
    times = {name: [] for name in commands}
    for _ in range(ROUNDS_QUICK if quick else ROUNDS):
        for name, cmd in commands.items():
            wall, code = timed(cmd, cwd=work)
            if name.startswith("quillmark") and code != 0:
                print("from .bib: %s exited %d" % (name, code), file=out)
                return False
            times[name].append(wall)
    med = {name: statistics.median(values) for name, values in times.items()}
    print("from .bib (%s, /style=%s), medians of %d rounds:" % (BIB, STYLE, len(times["quillmark"])), file=out)
    for name, value in med.items():
        print("  %-16s %8.1f ms" % (name, value * 1000), file=out)
    # The targets are the page's; /json pays for the fields it writes.
    for name in ("quillmark", "quillmark /json"):
        ratio = med[name] / med["bibtex"]
        target = name == "quillmark"
        print("  %s / bibtex alone: %.2f%s" % (
            name, ratio, " (target at most %.2f)%s" % (TARGET_BIBTEX, "" if ratio <= TARGET_BIBTEX else "  MISSED")
            if target else ""), file=out)
    if "bibtex2html" in med:
        for name in ("quillmark", "quillmark /json"):
            speed = med["bibtex2html"] / med[name]
            target = name == "quillmark"
            print("  bibtex2html / %s: %.2f%s" % (
                name, speed, " (target at least %.2f)%s" % (TARGET_PEER, "" if speed >= TARGET_PEER else "  MISSED")
                if target else ""), file=out)
    else:
        print("  bibtex2html: not installed", file=out)
    return True
