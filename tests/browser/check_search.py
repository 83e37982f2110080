#!/usr/bin/env python3
"""The publication page (/search) in a real browser, driven by Selenium.

For the example bibliography (its sections are groups) and, where the corpus
folder is there, a large English one and a Russian Windows-1251 one:
  * the page as written holds no search box: without scripts none shows;
  * the box is a labelled <input type="search">; typing a query leaves
    visible exactly the entries that hold every word of it, as Python finds
    them in the page's entries (case and accents ignored), hides the groups
    and contents lines left empty, and says how many match;
  * the query stands in the address (#q=) and a fresh load of that address
    shows the same view; Escape clears it;
  * the dark scheme and the print style apply when emulated;
  * at 360 px the page does not scroll sideways;
  * the browser logs no error.
And where tidy is installed, no error and no warning from it on each page
and on a /fragment page wrapped in a minimal document.

Exit 77 (skipped) without Selenium, chromedriver or Chromium.
"""

import argparse
import html.parser
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unicodedata
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import driver as browser  # noqa: E402
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from page_tidy import tidy_messages  # noqa: E402

ENTRIES_JS = """return Array.from(document.querySelectorAll('.bib-entry'))
    .filter(e => e.getClientRects().length > 0).map(e => e.id);"""
GROUPS_JS = """return Array.from(document.querySelectorAll('.bib-group')).map(g => [
    g.getClientRects().length > 0,
    Array.from(g.querySelectorAll('.bib-entry')).some(e => e.getClientRects().length > 0),
    g.querySelector('h2') ? g.querySelector('h2').id : '']);"""
LINES_JS = """return Array.from(document.querySelectorAll('.bib-contents li')).map(li => [
    li.getClientRects().length > 0, li.querySelector('a').getAttribute('href').slice(1)]);"""


def fold(text):
    """What the page's script compares: lower case, accents dropped, the
    Russian short i kept."""
    text = unicodedata.normalize("NFD", text.lower()).replace("\u0438\u0306", "\u0439")
    return re.sub("[\u0300-\u036f]", "", text)


class Entries(html.parser.HTMLParser):
    """Each .bib-entry's id and text, as the page holds them, and the
    classes of every element outside the script."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.entries = []  # (id, text)
        self.classes = set()
        self.depth = 0  # open divs inside the entry being read

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        self.classes.update((attrs.get("class") or "").split())
        if tag != "div":
            return
        if self.depth:
            self.depth += 1
        elif "bib-entry" in (attrs.get("class") or "").split():
            self.entries.append((attrs.get("id"), ""))
            self.depth = 1

    def handle_endtag(self, tag):
        if tag == "div" and self.depth:
            self.depth -= 1

    def handle_data(self, data):
        if self.depth:
            key, text = self.entries[-1]
            self.entries[-1] = (key, text + data)


def count_text(shown, total, russian, query):
    """"12 of 206 entries" for a query, "206 entries" without one."""
    if not russian:
        return (f"{shown} of " if query else "") + f"{total} " + ("entry" if total == 1 else "entries")
    last, tens = total % 10, total % 100
    if query:  # "из" takes the genitive
        return f"{shown} из {total} " + ("записи" if last == 1 and tens != 11 else "записей")
    if last == 1 and tens != 11:
        return f"{total} запись"
    return f"{total} " + ("записи" if 2 <= last <= 4 and not 12 <= tens <= 14 else "записей")


def queries(entries):
    """Queries taken from the entries: one word, two words from one entry,
    a word with an accent typed without it and in capitals, a Russian word
    with ё typed with е, and one that matches nothing."""
    found = []
    words = [w for _, text in entries for w in re.findall(r"\w{5,}", text)]
    if words:
        found.append(words[len(words) // 2])
    for _, text in entries:
        pair = re.findall(r"\w{4,}", text)
        if len(pair) >= 2:
            found.append(pair[0] + "  " + pair[-1])
            break
    for word in words:
        if any(unicodedata.combining(c) for c in unicodedata.normalize("NFD", word)) and "й" not in word.lower():
            found.append(fold(word).upper())
            break
    for word in words:
        if "ё" in word.lower():
            found.append(word.lower().replace("ё", "е"))
            break
    found.append("qqzzxq")
    return found


def read_page(path, charset):
    with open(path, "rb") as page:
        data = page.read()
    parser = Entries()
    parser.feed(data.decode(charset))
    parser.close()
    return data.decode(charset), parser


def check_view(driver, input_box, expected_ids, total, russian, query, failures, label):
    shown = driver.execute_script(ENTRIES_JS)
    if shown != expected_ids:
        extra = sorted(set(shown) - set(expected_ids))[:5]
        lost = sorted(set(expected_ids) - set(shown))[:5]
        failures.append(f"[{label}] query {query!r}: {len(shown)} shown, {len(expected_ids)} expected "
                        f"(shown but not matching: {extra}; matching but hidden: {lost})")
    status = driver.execute_script("return document.querySelector('.bib-count').textContent")
    want = count_text(len(expected_ids), total, russian, fold(query).split() != [])
    if status != want:
        failures.append(f"[{label}] query {query!r}: the count says {status!r}, not {want!r}")
    groups = driver.execute_script(GROUPS_JS)
    visible_groups = set()
    for visible, has_entries, ident in groups:
        if visible != has_entries:
            failures.append(f"[{label}] query {query!r}: group {ident!r} visible={visible} "
                            f"with visible entries={has_entries}")
        if visible:
            visible_groups.add(ident)
    for visible, target in driver.execute_script(LINES_JS):
        if visible != (target in visible_groups):
            failures.append(f"[{label}] query {query!r}: contents line {target!r} visible={visible}")


# Letters that fold and one that does not: ё is typed as е, an accent may
# be left out, but й is a letter of its own (мой is not мои).
FOLDING = r"""\begin{thebibliography}{9}
\bibitem{a} Ёлкин~П. Зимний лес. 1999.
\bibitem{b} Елкин~П. Мой café. 2001.
\bibitem{c} Мои заметки. 2002.
\end{thebibliography}
"""
FOLDING_QUERIES = [("елкин", ["1", "2"]), ("ЁЛКИН", ["1", "2"]), ("мой", ["2"]), ("мои", ["3"]),
                   ("CAFE 2001", ["2"]), ("café", ["2"])]


def check_page(driver, path, charset, russian, failures, label, known=()):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys

    text, parsed = read_page(path, charset)
    if "bib-search" in parsed.classes:
        failures.append(f"[{label}] the page as written holds a search box: it would show without scripts")
    entries = parsed.entries
    total = len(entries)
    url = "file://" + os.path.abspath(path)
    driver.get(url)
    input_box = driver.find_element(By.CSS_SELECTOR, ".bib-search input")
    kind, labels = driver.execute_script(
        "const i = document.querySelector('.bib-search input');"
        "return [i.type, Array.from(i.labels).map(l => l.textContent)];", )
    if kind != "search" or len(labels) != 1 or not labels[0].strip():
        failures.append(f"[{label}] the box is {kind!r} with labels {labels!r}")
    check_view(driver, input_box, [e for e, _ in entries], total, russian, "", failures, label)

    for query in queries(entries) + [query for query, _ in known]:
        words = fold(query).split()
        expected = [ident for ident, body in entries if all(w in fold(body) for w in words)]
        for known_query, ids in known:
            if known_query == query and ids != expected:
                failures.append(f"[{label}] query {query!r}: Python finds {expected}, not {ids}")
        input_box.clear()
        input_box.send_keys(query)
        check_view(driver, input_box, expected, total, russian, query, failures, label)
        if query == "qqzzxq" and expected:
            failures.append(f"[{label}] the query that should match nothing matches {len(expected)}")
        address = driver.execute_script("return location.hash")
        if urllib.parse.unquote(address[3:]) != query or not address.startswith("#q="):
            failures.append(f"[{label}] query {query!r}: the address says {address!r}")
            continue
        driver.get("about:blank")
        driver.get(url + address)
        input_box = driver.find_element(By.CSS_SELECTOR, ".bib-search input")
        if input_box.get_attribute("value") != query:
            failures.append(f"[{label}] #q= reloaded the query as {input_box.get_attribute('value')!r}")
        check_view(driver, input_box, expected, total, russian, query, failures, label + ", reloaded")

    input_box.send_keys(Keys.ESCAPE)
    if input_box.get_attribute("value") != "" or driver.execute_script("return location.hash") != "":
        failures.append(f"[{label}] Escape left {input_box.get_attribute('value')!r} in the box")
    check_view(driver, input_box, [e for e, _ in entries], total, russian, "", failures, label + ", after Escape")

    background = "return getComputedStyle(document.body).backgroundColor"
    for dark, want in [(True, lambda v: v < 0.25), (False, lambda v: v > 0.9)]:
        browser.emulate_media(driver, "", dark)
        colour = driver.execute_script(background)
        rgb = [int(c) for c in re.findall(r"\d+", colour)[:3]]
        if len(rgb) != 3 or not want(sum(rgb) / 765):
            failures.append(f"[{label}] background with dark={dark}: {colour}")
    browser.emulate_media(driver, "print")
    hidden = driver.execute_script("return getComputedStyle(document.querySelector('.bib-search')).display")
    if hidden != "none":
        failures.append(f"[{label}] the search box shows in print ({hidden})")
    after = driver.execute_script(
        "const a = document.querySelector('a[href^=\"http\"]');"
        "return a ? [a.getAttribute('href'), getComputedStyle(a, '::after').content] : null;")
    if after and after[0] not in after[1]:
        failures.append(f"[{label}] in print a link shows {after[1]!r} after it, not its address")
    browser.emulate_media(driver, "")

    browser.emulate_width(driver, 360)
    driver.get(url)
    time.sleep(0.2)
    width = driver.execute_script("return document.documentElement.scrollWidth")
    if width > 360:
        failures.append(f"[{label}] at 360 px the page is {width} px wide")
    driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

    for message in browser.console_errors(driver):
        failures.append(f"[{label}] console: {message}")
    report = tidy_messages(text)
    if report:
        failures.append(f"[{label}] tidy: " + "; ".join(report[:3]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--sample", required=True)
    parser.add_argument("--corpus")
    parser.add_argument("--chromium")
    args = parser.parse_args()

    driver = browser.start(args.chromium)
    if driver is None:
        return browser.SKIP
    failures = []
    work = tempfile.mkdtemp(prefix="quillmark-search-")
    try:
        folding = os.path.join(work, "folding.bbl")
        with open(folding, "w", encoding="utf-8") as source:
            source.write(FOLDING)
        pages = [(args.sample, [], "windows-1251", True), (folding, ["/utf8"], "utf-8", True)]
        if args.corpus and os.path.isdir(args.corpus):
            for name, options, charset, russian in [("tugboat-unsrt.bbl", ["/utf8"], "utf-8", False),
                                                     ("gost-cp1251-gost2008.bbl", [], "windows-1251", True)]:
                if os.path.exists(os.path.join(args.corpus, name)):
                    pages.append((os.path.join(args.corpus, name), options, charset, russian))
        for number, (source, options, charset, russian) in enumerate(pages):
            out = os.path.join(work, f"page{number}.html")
            subprocess.run([args.exe, source, out, "/search", "/silent", *options], check=True,
                           capture_output=True, timeout=120)
            check_page(driver, out, charset, russian, failures, os.path.basename(source),
                       FOLDING_QUERIES if source == folding else ())

        fragment = os.path.join(work, "fragment.html")
        subprocess.run([args.exe, args.sample, fragment, "/search", "/fragment", "/utf8", "/silent"],
                       check=True, capture_output=True, timeout=120)
        with open(fragment, encoding="utf-8") as part:
            body = part.read()
        if "<html" in body or "<body" in body or not body.startswith('<section class="bibliography"'):
            failures.append("[fragment] not the bibliography's section alone")
        wrapped = ('<!DOCTYPE html>\n<html lang="ru">\n<head>\n<meta charset="utf-8">\n<title>t</title>\n'
                   "</head>\n<body>\n" + body + "</body>\n</html>\n")
        report = tidy_messages(wrapped)
        if report:
            failures.append("[fragment] tidy: " + "; ".join(report[:3]))
    finally:
        driver.quit()
        shutil.rmtree(work, ignore_errors=True)
    for failure in failures:
        print(failure)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
