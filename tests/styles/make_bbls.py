#!/usr/bin/env python3
"""Makes .bbl files of many BibTeX styles with TeX Live's own BibTeX programs.

    make_bbls.py --out DIR [--jobs N]

Each row of STYLES names a file, the .bib files it cites every entry of, the
style and the program with its options. For each, an .aux with \\citation{*},
\\bibstyle and \\bibdata goes to a scratch folder and the program writes the
.bbl, which lands in DIR as NAME.bbl. The .bib files are TeX Live's own
(xampl.bib, texgraph.bib, tugboat.bib, biblatex-examples.bib, found with
kpsewhich) and the example files of the GOST styles' documentation; nothing
of TeX Live is kept beside this script, so the files are made afresh from
what the machine has installed.

The rows take one or two styles of each family, on files whose entries bring
out what the family does: the natbib, harvard, economics, chicago, apalike,
DIN, plain-like, babelbib, IEEEtran, ACM, journals' (REVTeX, MNRAS,
elsarticle, AGU, Nature, Vancouver) and GOST styles, with bibtex, bibtex8
with the GOST styles' code-page files, and bibtexu.

Exit status 0 when every file was made, 1 when a program failed, 77 when
kpsewhich, a BibTeX program, a style or a .bib file is missing (the message
names the files). Rows on the GOST examples are left
out, with a note, where the documentation is not installed (many Debian images
drop /usr/share/doc).
"""

import argparse
import concurrent.futures
import glob
import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77

XAMPL_TEXGRAPH = ("xampl", "texgraph")  # 206 entries: every entry type, crossrefs, TeX in titles
EXAMPLES = ("biblatex-examples",)  # 92 entries: languages, math in titles, long author lists
GOST_CP1251 = "gost:cp1251"  # the GOST documentation's 77 example files, Windows-1251
GOST_UTF8 = "gost:utf8"  # the same examples in UTF-8

BIBTEX = ("bibtex",)
BIBTEX8_CP1251 = ("bibtex8", "-B", "-c", "cp1251.csf")
BIBTEX8_UTF8 = ("bibtex8", "-B", "-c", "utf8cyrillic.csf")

# (file, .bib files, style, program and options). Left out, because
# latex_reference.py cannot measure them as it stands:
# - jurabib and jureco (texgraph-jurabib, texgraph-jureco, biblatex-jurabib):
#   the tool loads natbib beside jurabib, whose \bibitem breaks jurabib's, so
#   LaTeX makes no PDF; and jurabib's \jbdoitem makes the item, so the tool's
#   marker before it is text outside any item.
# - apacite (texgraph-apacitex): the tool loads chicago beside apacite, whose
#   \cite breaks apacite's, so a \cite in an entry prints "(<, >)key" in
#   LaTeX's text.
STYLES = [
    # natbib: author-year labels in brackets, \natexlab, \bibnamefont
    ("texgraph-abbrvnat", XAMPL_TEXGRAPH, "abbrvnat", BIBTEX),
    ("texgraph-unsrtnat", XAMPL_TEXGRAPH, "unsrtnat", BIBTEX),
    ("biblatex-abbrvnat", EXAMPLES, "abbrvnat", BIBTEX),
    ("tugboat-abbrvnat", ("tugboat",), "abbrvnat", BIBTEX),  # 4,839 entries: the long run
    # harvard: \harvarditem, \harvardand, \harvardyearleft
    ("texgraph-dcu", XAMPL_TEXGRAPH, "dcu", BIBTEX),
    ("texgraph-kluwer", XAMPL_TEXGRAPH, "kluwer", BIBTEX),
    ("biblatex-dcu", EXAMPLES, "dcu", BIBTEX),
    # economics: names repeated as a rule, \harvarditem
    ("texgraph-econ", XAMPL_TEXGRAPH, "econ", BIBTEX),
    ("texgraph-aer", XAMPL_TEXGRAPH, "aer", BIBTEX),
    # chicago and the named styles: \citeauthoryear labels, jneurosci's of two parts
    ("texgraph-chicagoa", XAMPL_TEXGRAPH, "chicagoa", BIBTEX),
    ("texgraph-aaai-named", XAMPL_TEXGRAPH, "aaai-named", BIBTEX),
    ("texgraph-jneurosci", XAMPL_TEXGRAPH, "jneurosci", BIBTEX),  # \citeauthoryear{names}{year}
    # apalike: author-year labels in a numbered list
    ("texgraph-apalike", XAMPL_TEXGRAPH, "apalike", BIBTEX),
    ("texgraph-apalike2", XAMPL_TEXGRAPH, "apalike2", BIBTEX),
    # DIN 1505: German words, natbib's and alpha's labels
    ("texgraph-natdin", XAMPL_TEXGRAPH, "natdin", BIBTEX),
    ("texgraph-dinat", XAMPL_TEXGRAPH, "dinat", BIBTEX),
    ("texgraph-alphadin", XAMPL_TEXGRAPH, "alphadin", BIBTEX),
    ("biblatex-natdin", EXAMPLES, "natdin", BIBTEX),
    # plain-like numbered styles
    ("texgraph-siam", XAMPL_TEXGRAPH, "siam", BIBTEX),
    ("texgraph-ieeetr", XAMPL_TEXGRAPH, "ieeetr", BIBTEX),
    ("texgraph-amsplain", XAMPL_TEXGRAPH, "amsplain", BIBTEX),
    ("biblatex-amsplain", EXAMPLES, "amsplain", BIBTEX),
    ("biblatex-is-alpha", EXAMPLES, "is-alpha", BIBTEX),  # show commands defined where undefined
    # babelbib: \btxselectlanguage, the words of each entry's language
    ("texgraph-babplain", XAMPL_TEXGRAPH, "babplain", BIBTEX),
    ("texgraph-babunsrt", XAMPL_TEXGRAPH, "babunsrt", BIBTEX),
    ("biblatex-babplain", EXAMPLES, "babplain", BIBTEX),
    # IEEEtran: \BIBentryALTinterwordspacing, \BIBforeignlanguage, natbib's labels
    ("texgraph-ieeetrann", XAMPL_TEXGRAPH, "IEEEtranN", BIBTEX),
    ("texgraph-ieeetransa", XAMPL_TEXGRAPH, "IEEEtranSA", BIBTEX),
    ("biblatex-ieeetran", EXAMPLES, "IEEEtran", BIBTEX),
    # acmart
    ("biblatex-acmart-acm-reference-format", EXAMPLES, "ACM-Reference-Format", BIBTEX),
    # journals' own: REVTeX's tagged fields after \makeatletter, MNRAS's \mn@doi
    # with a delimited argument, elsarticle's \bibinfo, AGU's braced labels
    ("texgraph-apsrev4-2", XAMPL_TEXGRAPH, "apsrev4-2", BIBTEX),
    ("texgraph-mnras", XAMPL_TEXGRAPH, "mnras", BIBTEX),
    ("biblatex-elsarticle-num-names", EXAMPLES, "elsarticle-num-names", BIBTEX),
    ("texgraph-agu", XAMPL_TEXGRAPH, "agu", BIBTEX),
    ("texgraph-naturemag", XAMPL_TEXGRAPH, "naturemag", BIBTEX),
    ("texgraph-vancouver", XAMPL_TEXGRAPH, "vancouver", BIBTEX),
    # GOST: Cyrillic through bibtex8's code-page files, and Unicode BibTeX
    ("gost-cp1251-gost2008s", GOST_CP1251, "gost2008s", BIBTEX8_CP1251),
    ("gost-cp1251-gost2008ns", GOST_CP1251, "gost2008ns", BIBTEX8_CP1251),
    ("gost-utf8-ugost2003s", GOST_UTF8, "ugost2003s", BIBTEX8_UTF8),
    ("gost-utf8-ugost2008ls", GOST_UTF8, "ugost2008ls", BIBTEX8_UTF8),
    ("gost-utf8-ugost2008-bibtexu", GOST_UTF8, "ugost2008", ("bibtexu",)),
]

def kpsewhich(name):
    # bibtex8 looks for its code-page files on the styles' path
    options = ["-format=bst"] if name.endswith(".csf") else []
    out = subprocess.run(["kpsewhich"] + options + [name], capture_output=True, text=True)
    return out.stdout.strip() or None


def gost_examples():
    """The folder of the GOST documentation's examples (cp1251/bib, utf8/bib), or None."""
    roots = []
    dist = subprocess.run(["kpsewhich", "-var-value", "TEXMFDIST"], capture_output=True, text=True)
    if dist.stdout.strip():
        roots.append(os.path.join(dist.stdout.strip(), "doc", "bibtex", "gost", "examples"))
    roots.append("/usr/share/doc/texlive-doc/bibtex/gost/examples")  # where Debian moves it
    for root in roots:
        if glob.glob(os.path.join(root, "cp1251", "bib", "*.bib")) and \
                glob.glob(os.path.join(root, "utf8", "bib", "*.bib")):
            return root
    return None


def make(row, work, out):
    """Runs one row's program in its own folder; returns an error message or None."""
    name, bibs, style, program = row
    folder = os.path.join(work, name)
    os.makedirs(folder)
    env = dict(os.environ)
    if isinstance(bibs, str):  # a GOST set: every example file of one encoding
        examples = os.path.join(gost_examples(), bibs.split(":", 1)[1], "bib")
        env["BIBINPUTS"] = examples + os.pathsep  # before TeX Live's own path
        data = sorted(os.path.basename(p)[:-4] for p in glob.glob(os.path.join(examples, "*.bib")))
    else:
        data = list(bibs)
    with open(os.path.join(folder, name + ".aux"), "w", encoding="ascii") as aux:
        aux.write("\\relax\n\\citation{*}\n\\bibstyle{%s}\n\\bibdata{%s}\n" % (style, ",".join(data)))
    try:
        run = subprocess.run(list(program) + [name], cwd=folder, env=env, capture_output=True, timeout=600)
    except subprocess.TimeoutExpired:
        return "%s: %s took longer than 600 s" % (name, program[0])
    bbl = os.path.join(folder, name + ".bbl")
    # BibTeX's status 2 reports errors in entries (xampl.bib has some on
    # purpose) and still writes every entry; 3 is a fatal error.
    if run.returncode > 2 or not os.path.isfile(bbl) or os.path.getsize(bbl) == 0:
        return "%s: %s exited with %d and wrote no bibliography:\n%s" % (
            name, " ".join(program), run.returncode, run.stdout.decode(errors="replace")[-2000:])
    shutil.move(bbl, os.path.join(out, name + ".bbl"))
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    args = parser.parse_args()

    if not shutil.which("kpsewhich"):
        print("kpsewhich not installed (TeX Live): skipped")
        return SKIP
    for program in sorted({row[3][0] for row in STYLES}):
        if not shutil.which(program):
            print("%s not installed (texlive-binaries): skipped" % program)
            return SKIP
    rows = STYLES
    if gost_examples() is None:
        rows = [row for row in STYLES if not isinstance(row[1], str)]
        print("note: the GOST styles' examples (texlive-lang-cyrillic's documentation) are not "
              "installed; their %d files are left out" % (len(STYLES) - len(rows)))
    wanted = set()
    for _, bibs, style, program in rows:
        wanted.add(style + ".bst")
        wanted.update(program[i + 1] for i, option in enumerate(program) if option == "-c")
        if not isinstance(bibs, str):
            wanted.update(bib + ".bib" for bib in bibs)
    missing = sorted(name for name in wanted if kpsewhich(name) is None)
    if missing:
        print("TeX Live lacks %s (scripts/packages.sh test installs the packages): skipped"
              % ", ".join(missing))
        return SKIP

    os.makedirs(args.out, exist_ok=True)
    with tempfile.TemporaryDirectory() as work, \
            concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        errors = [e for e in pool.map(lambda row: make(row, work, args.out), rows) if e]
    for error in errors:
        print("FAIL " + error)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
