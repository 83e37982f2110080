"""The real-bibliography part of the benchmark: BibTeX's own output on real
.bib files, converted by quillmark in each of its reading modes, beside `cat`
copying the same file and, on tugboat.bib, beside the peers that turn a .bib
file into an HTML page.

Every measured command runs in every round, one after the other, so a slow
spell of the machine falls on all of them alike; the figures are medians over
the rounds. The slow peers run in only some of the rounds, spread over the
whole run. A figure is wall time from the start of the process to its end,
process start-up included, for quillmark and cat as for the peers.

Used by run_bench.py; it never fails the run over a figure, a missing peer
or a missing corpus.
"""

import os
import shutil
import statistics
import subprocess
import sys
import time

# The corpus file compared with the peers, and the .bib file it was made from.
MAIN_FILE = "tugboat-unsrt.bbl"
MAIN_BIB = "tugboat.bib"

TARGET_CAT = 4.0        # quillmark on MAIN_FILE: at most this many times cat of it
TARGET_PEER = 100.0     # bibtex2html on MAIN_BIB: at least this many times quillmark

ROUNDS = 31
ROUNDS_QUICK = 11
PEER_RUNS = {"bibtex2html": (11, 3), "pandoc": (3, 1)}  # full, quick

# pandoc renders the references a document cites; this one cites them all.
CITE_ALL_MD = "---\nnocite: '@*'\n---\n"

PROBE_BBL = b"\\begin{thebibliography}{9}\n\\bibitem{a}\nA.\n\\end{thebibliography}\n"


def timed(cmd, stdout_path=os.devnull, stderr_path=os.devnull, cwd=None):
    """Runs cmd once (cmd[0] a path), in the folder cwd when given; returns
    (wall seconds, exit code). stdin is /dev/null."""
    actions = [
        (os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
        (os.POSIX_SPAWN_OPEN, 1, stdout_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644),
        (os.POSIX_SPAWN_OPEN, 2, stderr_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644),
    ]
    # posix_spawn takes no folder: the child starts in ours, changed for it.
    here = os.getcwd()
    if cwd:
        os.chdir(cwd)
    try:
        start = time.perf_counter()
        pid = os.posix_spawn(cmd[0], cmd, os.environ, file_actions=actions)
    finally:
        os.chdir(here)
    _, status = os.waitpid(pid, 0)
    wall = time.perf_counter() - start
    return wall, os.waitstatus_to_exitcode(status)


def accepts_option(exe, option, work, tpl):
    """True when the program takes option without an argument error."""
    probe = os.path.join(work, "probe.bbl")
    with open(probe, "wb") as f:
        f.write(PROBE_BBL)
    try:
        proc = subprocess.run([exe, probe, os.path.join(work, "probe.html"), option, "/tpl=" + tpl],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return proc.returncode == 0 and b"Error in parameter" not in proc.stdout


def count_entries(path):
    with open(path, "rb") as f:
        return f.read().count(b"\\bibitem")


class Command:
    """One measured command and its wall times."""

    def __init__(self, label, cmd, stdout_path, stderr_path, runs=None):
        self.label, self.cmd = label, cmd
        self.stdout_path, self.stderr_path = stdout_path, stderr_path
        self.runs = runs  # None: every round
        self.walls = []
        self.failed = None  # exit code of a failed run

    def due(self, round_index, rounds):
        """Whether this command runs in this round: every round, or runs rounds spread evenly."""
        if self.runs is None:
            return True
        return (round_index * self.runs) // rounds != ((round_index + 1) * self.runs) // rounds

    def run(self):
        if self.failed is not None:
            return
        wall, rc = timed(self.cmd, self.stdout_path, self.stderr_path)
        if rc != 0:
            self.failed = rc
            return
        self.walls.append(wall)

    def median_ms(self):
        return statistics.median(self.walls) * 1000 if self.walls else None

    def error_text(self):
        try:
            with open(self.stderr_path, "rb") as f:
                return f.read().decode("latin-1").strip()
        except OSError:
            return ""


def find_peers(work, quick, out):
    """The peer commands on tugboat.bib that this machine can run; prints what it skips."""
    kpsewhich = shutil.which("kpsewhich")
    bib = None
    if kpsewhich:
        proc = subprocess.run([kpsewhich, MAIN_BIB], capture_output=True, text=True)
        bib = proc.stdout.strip() or None
    if not bib:
        print("peers skipped: %s not found (kpsewhich and TeX Live's bibliographies are needed)" % MAIN_BIB,
              file=out)
        return None, []
    peers = []
    b2h, bibtex = shutil.which("bibtex2html"), shutil.which("bibtex")
    if b2h and bibtex:
        # bibtex2html runs bibtex with the style itself; unsrt keeps the
        # .bib file's order, as in the corpus file. No page of BibTeX sources.
        peers.append(Command("bibtex2html", [b2h, "-s", "unsrt", "-q", "-nobibsource",
                                             "-o", os.path.join(work, "peer-bibtex2html"), bib],
                             os.path.join(work, "peer-bibtex2html.stdout"),
                             os.path.join(work, "peer-bibtex2html.stderr"),
                             PEER_RUNS["bibtex2html"][1 if quick else 0]))
    else:
        print("peer skipped: bibtex2html%s not installed" % ("" if b2h else " (or bibtex)"), file=out)
    pandoc = shutil.which("pandoc")
    if pandoc:
        cite_all = os.path.join(work, "cite-all.md")
        with open(cite_all, "w") as f:
            f.write(CITE_ALL_MD)
        peers.append(Command("pandoc", [pandoc, "--citeproc", "--bibliography=" + bib, "-t", "html",
                                        "-o", os.path.join(work, "peer-pandoc.html"), cite_all],
                             os.path.join(work, "peer-pandoc.stdout"),
                             os.path.join(work, "peer-pandoc.stderr"),
                             PEER_RUNS["pandoc"][1 if quick else 0]))
    else:
        print("peer skipped: pandoc not installed", file=out)
    return bib, peers


def shown(cmd, work):
    """A command as a reader could type it: the work folder shortened."""
    return " ".join(a.replace(work + os.sep, "") for a in cmd)


def run(exe, work, corpus, tpl, quick=False, rounds=0, out=sys.stdout):
    """Runs the section and prints it; returns False when quillmark itself failed."""
    print("real bibliographies", file=out)
    print("-------------------", file=out)
    if not corpus or not os.path.isdir(corpus):
        print("no corpus folder at %s: section skipped" % corpus, file=out)
        print(file=out)
        return True
    files = sorted(f for f in os.listdir(corpus) if f.endswith(".bbl"))
    if not files:
        print("no .bbl file in %s: section skipped" % corpus, file=out)
        print(file=out)
        return True
    os.makedirs(work, exist_ok=True)
    rounds = rounds or (ROUNDS_QUICK if quick else ROUNDS)
    latex = accepts_option(exe, "/latex", work, tpl)
    modes = [("default", [])] + ([("/latex", ["/latex"])] if latex else [])

    rows = []  # (file, {mode: Command}, cat Command)
    commands = []
    for name in files:
        path = os.path.join(corpus, name)
        stem = os.path.join(work, name[:-4])
        per_mode = {}
        for mode, extra in modes:
            tag = "latex" if extra else "default"
            per_mode[mode] = Command("quillmark %s %s" % (mode, name),
                                     [exe, path, "%s.%s.html" % (stem, tag), "/silent", "/tpl=" + tpl] + extra,
                                     os.devnull, "%s.%s.stderr" % (stem, tag))
            commands.append(per_mode[mode])
        cat = Command("cat " + name, [shutil.which("cat") or "/bin/cat", path], stem + ".cat.out",
                      stem + ".cat.stderr")
        commands.append(cat)
        rows.append((name, per_mode, cat))

    bib, peers = (None, [])
    if MAIN_FILE in files:
        bib, peers = find_peers(work, quick, out)
    else:
        print("peers skipped: %s is not in the corpus" % MAIN_FILE, file=out)

    print("%d rounds; in each, every file by quillmark (%s) and by cat, one after the other%s" % (
        rounds, ", ".join(m for m, _ in modes), "; the peers in some rounds" if peers else ""), file=out)
    if not latex:
        print("(this quillmark has no /latex mode)", file=out)
    for r in range(rounds):
        for command in commands + peers:
            if command.due(r, rounds):
                command.run()

    ok = True
    header = "%-28s %8s %8s %12s" % ("file", "KB", "entries", "default ms")
    if latex:
        header += " %10s" % "/latex ms"
    header += " %9s %8s" % ("cat ms", "x cat")
    if latex:
        header += " %13s" % "/latex x cat"
    print(header, file=out)
    print("-" * len(header), file=out)
    for name, per_mode, cat in rows:
        path = os.path.join(corpus, name)
        line = "%-28s %8.1f %8d" % (name, os.path.getsize(path) / 1000, count_entries(path))
        cat_ms = cat.median_ms()
        ratios = []
        for (mode, _), width in zip(modes, (12, 10)):
            c = per_mode[mode]
            if c.failed is not None:
                ok = False
                print("%s: exit status %d: %s" % (c.label, c.failed, c.error_text()), file=sys.stderr)
            ms = c.median_ms()
            line += " %*s" % (width, "%.3f" % ms if ms is not None else "failed")
            ratios.append("%.2f" % (ms / cat_ms) if ms is not None and cat_ms else "-")
        line += " %9s %8s" % ("%.3f" % cat_ms if cat_ms else "-", ratios[0])
        if latex:
            line += " %13s" % ratios[1]
        print(line, file=out)
    print(file=out)

    main_row = next((row for row in rows if row[0] == MAIN_FILE), None)
    main_ms = main_row[1]["default"].median_ms() if main_row else None
    if peers:
        print("peers on %s, in the same rounds:" % bib, file=out)
        for peer in peers:
            if peer.failed is not None:
                print("  %-12s failed (exit status %d): %s" % (peer.label, peer.failed, peer.error_text()[-300:]),
                      file=out)
                continue
            ms = peer.median_ms()
            vs = " = %.0f times quillmark on %s" % (ms / main_ms, MAIN_FILE) if main_ms else ""
            print("  %-12s %10.1f ms median of %d%s" % (peer.label, ms, len(peer.walls), vs), file=out)
            print("      %s" % shown(peer.cmd, work), file=out)
        print(file=out)

    def verdict(good):
        return "PASS" if good else "MISS"

    if main_row and main_ms is not None and main_row[2].median_ms():
        for mode, _ in modes:
            ms = main_row[1][mode].median_ms()
            if ms is None:
                continue
            ratio = ms / main_row[2].median_ms()
            mark = verdict(ratio <= TARGET_CAT) if mode == "default" else "NOTE"
            print("%s  %s %s: %.2f times the time of cat of the file (target <= %.0f)" % (
                mark, MAIN_FILE, mode, ratio, TARGET_CAT), file=out)
    b2h = next((p for p in peers if p.label == "bibtex2html" and p.walls), None)
    if b2h and main_ms:
        ratio = b2h.median_ms() / main_ms
        print("%s  bibtex2html on %s: %.0f times the time of quillmark on %s (target >= %.0f)" % (
            verdict(ratio >= TARGET_PEER), MAIN_BIB, ratio, MAIN_FILE, TARGET_PEER), file=out)
    if latex:
        print("NOTE marks the /latex figure, shown beside the default mode's target.", file=out)
    print(file=out)
    return ok
