#!/usr/bin/env python3
"""Writes the benchmark inputs: realistic bibliographies and pathological ones.

Usage: gen_inputs.py OUTDIR [--quick] [--only NAME ...] [--list]

Every file is built from a fixed seed, so two runs give the same bytes.
--quick writes the same kinds of input at a tenth of the size (or less), for
a fast look while developing. Files that already exist are left alone unless
--force is given.
"""

import argparse
import os
import random
import sys

SEED = 20011
MB_BYTES = 1000 * 1000

LF = "\n"

BEGIN = "\\begin{thebibliography}{99}" + LF
END = "\\end{thebibliography}" + LF

# Cyrillic letter names in the order of their byte codes.
CYR_NAMES = ["A", "B", "V", "G", "D", "E", "ZH", "Z", "I", "ISHRT", "K", "L",
             "M", "N", "O", "P", "R", "S", "T", "U", "F", "H", "C", "CH", "SH",
             "SHCH", "HRDSN", "ERY", "SFTSN", "EREV", "YU", "YA"]
# Letters weighted roughly like Russian text; the rare ones still occur.
CYR_WEIGHTS = [8, 2, 4, 2, 3, 8, 1, 2, 7, 1, 3, 4, 3, 7, 11, 3, 5, 5, 6, 3,
               1, 1, 1, 1, 1, 1, 1, 2, 2, 1, 1, 2]

LATIN_SURNAMES = ["Smith", "Ivanov", "Petrov", "Miller", "Kuznetsov", "Brown",
                  "Novak", "Garcia", "Sokolov", "Wilson", "Popov", "Lebedev",
                  "Kozlov", "Taylor", "Morozov", "Volkov", "Clark", "Zaitsev"]
LATIN_WORDS = ["analysis", "of", "the", "method", "for", "learning", "data",
               "theory", "on", "models", "with", "a", "new", "approach",
               "estimation", "in", "systems", "recognition", "pattern",
               "statistical", "algorithms", "and", "applications", "graphs",
               "boosting", "classification", "regression", "kernel", "sparse"]
PUBLISHERS = ["Springer", "Nauka", "MIT Press", "Wiley", "Fizmatlit",
              "Academic Press", "Mir", "Elsevier"]
HOSTS = ["www.example.org", "arxiv.example.net", "lib.example.ru",
         "citeseer.example.com", "www.math.example.edu"]


def cyr_word(rng, length, capital):
    """A word of Cyrillic letter macros, such as \\CYRI\\cyrv\\cyra."""
    names = rng.choices(CYR_NAMES, CYR_WEIGHTS, k=length)
    out = []
    for i, name in enumerate(names):
        if i == 0 and capital:
            out.append("\\CYR" + name)
        elif rng.random() < 0.02:
            out.append("\\cyr" + name)  # a capital written in the small form
        else:
            out.append("\\cyr" + name.lower())
    return "".join(out)


def cyr_phrase(rng, words):
    return " ".join(cyr_word(rng, rng.randint(2, 9), i == 0) for i in range(words))


def latin_phrase(rng, words):
    ws = [rng.choice(LATIN_WORDS) for _ in range(words)]
    ws[0] = ws[0].capitalize()
    return " ".join(ws)


def author(rng, cyrillic):
    if cyrillic:
        surname = cyr_word(rng, rng.randint(5, 9), True)
        initials = "~".join("\\CYR" + rng.choice(["A", "B", "V", "I", "O", "S", "P", "N"]) + "."
                            for _ in range(rng.randint(1, 2)))
    else:
        surname = rng.choice(LATIN_SURNAMES)
        initials = "~".join(chr(rng.randint(65, 90)) + "." for _ in range(rng.randint(1, 2)))
    return surname + "~" + initials


def entry_key(i):
    return "key%d" % i


def realistic_entry(rng, i, count):
    """One \\bibitem with its lines, BibTeX style, citing 0 to 3 keys."""
    cyrillic = rng.random() < 1 / 3
    lines = ["\\bibitem{%s}" % entry_key(i)]
    if cyrillic:
        lines.append("\\selectlanguageifdefined{russian}")
    authors = ", ".join("\\BibAuthor{%s}" % author(rng, cyrillic) for _ in range(rng.randint(1, 3)))
    lines.append(authors)
    title = cyr_phrase(rng, rng.randint(3, 9)) if cyrillic else latin_phrase(rng, rng.randint(3, 10))
    if rng.random() < 0.15:
        title += " for $x^{2}$ and $a_{n}$"
    if rng.random() < 0.1:
        title = "\\emph{" + title + "}"
    lines.append("\\newblock \\BibTitle{%s}." % title)
    year = rng.randint(1960, 2024)
    pub = rng.choice(PUBLISHERS)
    if cyrillic and rng.random() < 0.5:
        lines.append("\\newblock \\CYRM.: %s, %d. --- %d~\\cyrs." % (cyr_word(rng, 5, True), year, rng.randint(50, 900)))
    else:
        lines.append("\\newblock --- %s, %d. --- Pp.~%d--%d." % (pub, year, rng.randint(1, 400), rng.randint(401, 900)))
    if rng.random() < 0.2:
        path = "/".join(rng.choice(LATIN_WORDS) for _ in range(rng.randint(1, 3)))
        if rng.random() < 0.2:
            path = "~" + path
        lines.append("\\newblock \\BibUrl{%s/%s/}." % (rng.choice(HOSTS), path))
    def cited_key():
        r = rng.random()
        if r < 0.05:
            return "nokey%d" % rng.randint(0, 10 ** 6)  # unknown key
        if r < 0.45 and i + 1 < count:
            return entry_key(rng.randint(i + 1, count - 1))  # forward
        return entry_key(rng.randint(0, max(i - 1, 0)))  # backward

    # Zero to three \cite commands, one in four of them with two keys.
    cite = "".join(" \\cite{%s}" % ", ".join(cited_key() for _ in range(2 if rng.random() < 0.25 else 1))
                   for _ in range(rng.randint(0, 3)))
    if rng.random() < 1 / 3:
        if cyrillic:
            note = cyr_phrase(rng, rng.randint(8, 25))
        else:
            note = latin_phrase(rng, rng.randint(8, 25))
        note += " ``%s'' --- %s\\\\ 5\\%%" % (latin_phrase(rng, 2), latin_phrase(rng, 3))
        lines.append("\\BibAnnote{%s%s}" % (note, cite))
    elif cite:
        lines.append("See also" + cite + ".")
    return LF.join(lines) + LF + LF


def realistic(count):
    def write(f):
        rng = random.Random(SEED + count)
        f.write(BEGIN)
        for i in range(count):
            if i % 50 == 0:
                f.write("\\BibSection{s%d}{Part %d: %s}\n" % (i // 50, i // 50, latin_phrase(rng, 3)))
            f.write(realistic_entry(rng, i, count))
        f.write(END)
    return write


def entry_file(body):
    """One entry whose text is body (a str, or a callable writing it)."""
    def write(f):
        f.write(BEGIN + "\\bibitem{p}\n")
        if callable(body):
            body(f)
        else:
            f.write(body)
        f.write(LF + END)
    return write


def nested_braces(n):
    return entry_file(lambda f: f.write("\\emph{" + "{" * n + "x" + "}" * n + "}"))


def open_braces(n):
    return entry_file(lambda f: f.write("\\emph{" + "{" * n + "x"))


def repeated(unit, n):
    return entry_file(lambda f: f.write(unit * n))


def backslashes(n):
    return entry_file(lambda f: f.write("a" + "\\" * n + "% b"))


def unknown_cites(n):
    return entry_file(lambda f: f.write(" ".join("\\cite{nokey%d}" % i for i in range(n))))


def sections_one_line(n):
    def write(f):
        f.write(BEGIN)
        f.write("".join("\\BibSection{s%d}{T%d}" % (i, i) for i in range(n)) + LF)
        f.write("\\bibitem{a}\n\\BibAuthor{A.}\n" + END)
    return write


def sections_many_lines(n):
    def write(f):
        f.write(BEGIN + "\\bibitem{a}\n\\BibAuthor{A.}\n")
        for i in range(n):
            f.write("\\BibSection{s%d}{T%d}\n" % (i, i))
        f.write("\\bibitem{b}\n\\BibAuthor{B.}\n" + END)
    return write


def long_line(size):
    """One line of size bytes made of realistic entry text run together."""
    def write(f):
        rng = random.Random(SEED + 7)
        pieces = []
        total = 0
        while total < 1 << 20:  # a 1 MiB block, written again and again
            text = realistic_entry(rng, rng.randint(0, 999), 1000)
            text = text.replace("\\bibitem", "\\relax").replace(LF, " ")
            pieces.append(text)
            total += len(text)
        block = "".join(pieces)
        f.write(BEGIN + "\\bibitem{p}\n")
        written = 0
        while written + len(block) <= size:
            f.write(block)
            written += len(block)
        f.write(block[: size - written] + LF + END)
    return write


def empty_items(n):
    def write(f):
        f.write(BEGIN)
        f.write("".join("\\bibitem{k%d}\n" % i for i in range(n)))
        f.write(END)
    return write


def cross_cites(n, per_entry):
    """n entries, each citing per_entry others spread over the whole table."""
    def write(f):
        rng = random.Random(SEED + 3)
        f.write(BEGIN)
        for i in range(n):
            keys = ",".join(entry_key(rng.randrange(n)) for _ in range(per_entry))
            f.write("\\bibitem{%s}\n\\BibAuthor{A%d~B.} \\cite{%s}\n" % (entry_key(i), i, keys))
        f.write(END)
    return write


def nested_urls(depth, repeat):
    unit = "\\BibUrl{h/" * depth + "x" + "}" * depth
    return entry_file(lambda f: f.write((unit + " ") * repeat))


def long_label_cited(label_size, cites):
    """An entry whose [label] is label_size bytes, cited cites times by another."""
    def write(f):
        words = "Label word "
        f.write(BEGIN + "\\bibitem[" + (words * (label_size // len(words) + 1))[:label_size] + "]{a}\nA.\n")
        f.write("\\bibitem{b}\n" + "See \\cite{a}. " * cites + LF + END)
    return write


def argument_used_often(uses, size):
    """A definition that uses its argument uses times, applied to size bytes."""
    def write(f):
        f.write("\\def\\f#1{" + "#1" * uses + "}" + LF)
        f.write(BEGIN + "\\bibitem{p}\n\\f{" + ("argument " * (size // 9 + 1))[:size] + "}" + LF + END)
    return write


def many_expanding_entries(n, body_size):
    """n small entries, each expanding one definition to body_size bytes."""
    def write(f):
        f.write("\\def\\g{" + ("expanded " * (body_size // 9 + 1))[:body_size] + "}" + LF + BEGIN)
        f.write("".join("\\bibitem{k%d}\n\\g\n" % i for i in range(n)) + END)
    return write


def unknown_commands(n):
    """n different unknown commands in one entry."""
    def name(i):
        letters = ""
        for _ in range(4):
            letters += chr(97 + i % 26)
            i //= 26
        return "\\zq" + letters
    return entry_file(lambda f: f.write(" ".join(name(i) for i in range(n))))


# Inputs converted with a template of their own, which the program refuses:
# name -> (template path, or a function of the inputs folder making it; extra options).
TEMPLATE_LIMIT = 16 << 20


def sparse_template(size):
    def make(outdir):
        path = os.path.join(outdir, "template_%d.txt" % size)
        if not os.path.exists(path) or os.path.getsize(path) != size:
            with open(path, "wb") as f:
                f.truncate(size)  # a hole: no disk space, zeros when read
        return path
    return make


TEMPLATE_INPUTS = {
    "tpl_dev_zero": ("/dev/zero", []),
    "tpl_500mb_utf8": (sparse_template(500 * MB_BYTES), ["/utf8"]),
}


def template_of(name, outdir):
    """(template path, extra options) of an input that brings its own template, else None."""
    if name not in TEMPLATE_INPUTS:
        return None
    path, options = TEMPLATE_INPUTS[name]
    return (path(outdir) if callable(path) else path), options


def inputs(quick):
    """(name, kind, description, writer) for every input."""
    d = 10 if quick else 1
    sizes = [100, 1000, 10000] if quick else [1000, 10000, 100000]
    out = []
    for n in sizes:
        out.append(("real_%d" % n, "realistic",
                    "%d realistic entries: authors, titles, dashes, quotes, annotations, URLs, "
                    "Cyrillic macros, a section every 50 entries, 0-3 citations each" % n,
                    realistic(n)))
    p = "pathological"
    out += [
        ("nested_braces", p, "\\emph{ around %d nested '{' ... '}'" % (500000 // d), nested_braces(500000 // d)),
        ("open_braces", p, "\\emph{ then %d '{' never closed" % (1000000 // d), open_braces(1000000 // d)),
        ("tildes", p, "%d '~' in one entry" % (1000000 // d), repeated("~", 1000000 // d)),
        ("hyphens", p, "%d '-' in one entry (dash rules)" % (1000000 // d), repeated("-", 1000000 // d)),
        ("backslashes", p, "a run of %d backslashes before '%%'" % (1000000 // d), backslashes(1000000 // d)),
        ("unknown_cites", p, "%d \\cite{nokeyN} of unknown keys in one entry" % (100000 // d), unknown_cites(100000 // d)),
        ("sections_line", p, "%d \\BibSection{sN}{TN} on one preamble line" % (100000 // d), sections_one_line(100000 // d)),
        ("sections_lines", p, "%d \\BibSection{sN}{TN} lines inside one entry" % (100000 // d), sections_many_lines(100000 // d)),
        ("long_line", p, "one entry line of %d MB of entry text" % (50 // d), long_line((50 // d) * 1000000)),
        ("empty_items", p, "%d \\bibitem{kN} lines with empty bodies" % (200000 // d), empty_items(200000 // d)),
        ("cross_cites", p, "%d entries, each citing 20 others anywhere in the table" % (100000 // d), cross_cites(100000 // d, 20)),
        # The next two are sized at a few MB, so that their time per MB is
        # the reading's, not the start-up of the process.
        ("label_cites", p, "a %d KB \\bibitem[label] cited %d times" % (1000 // d, 100000 // d),
         long_label_cited(1000000 // d, 100000 // d)),
        ("arg_2000_uses", p, "\\def\\f#1{#1...} with 2000 uses of #1, applied to %d KB" % (1000 // d),
         argument_used_often(2000, 1000000 // d)),
        ("arg_4000_uses", p, "\\def\\f#1{#1...} with 4000 uses of #1, applied to %d KB" % (1000 // d),
         argument_used_often(4000, 1000000 // d)),
        ("expanding_items", p, "%d tiny entries, each expanding one definition to 60 KB" % (160000 // d),
         many_expanding_entries(160000 // d, 60000)),
        ("unknown_commands", p, "%d different unknown commands in one entry" % (100000 // d),
         unknown_commands(100000 // d)),
        # Realistic bibliographies, converted before the template is refused.
        ("tpl_dev_zero", p, "/tpl=/dev/zero (refused after 16 MiB), %d entries" % (1000 // d), realistic(1000 // d)),
        ("tpl_500mb_utf8", p, "/utf8, a 500 MB template (refused), %d entries" % (1000 // d), realistic(1000 // d)),
        # Beyond the worst cases the targets are set for: the page is ten
        # times the input here, so it is reported, not held to them.
        ("nested_urls", "stress", "%d copies of ten nested \\BibUrl{" % (20000 // d), nested_urls(10, 20000 // d)),
    ]
    return out


def generate(outdir, quick=False, only=None, force=False, log=sys.stdout):
    """Writes the inputs missing from outdir; returns {name: (path, kind, description)}."""
    os.makedirs(outdir, exist_ok=True)
    result = {}
    for name, kind, desc, writer in inputs(quick):
        if only and name not in only:
            continue
        path = os.path.join(outdir, name + ".bbl")
        if force or not os.path.exists(path):
            tmp = path + ".part"
            # latin-1 maps every code point below 256 to one byte; the texts
            # are pure ASCII anyway.
            with open(tmp, "w", encoding="latin-1", newline="") as f:
                writer(f)
            os.replace(tmp, path)
            if log:
                print("generated %s (%d bytes)" % (path, os.path.getsize(path)), file=log)
        result[name] = (path, kind, desc)
    return result


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("outdir")
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--force", action="store_true")
    ap.add_argument("--only", nargs="*")
    ap.add_argument("--list", action="store_true", help="describe the inputs and exit")
    args = ap.parse_args()
    if args.list:
        for name, kind, desc, _ in inputs(args.quick):
            print("%-15s %-12s %s" % (name, kind, desc))
        return 0
    generate(args.outdir, args.quick, args.only, args.force)
    return 0


if __name__ == "__main__":
    sys.exit(main())
