"""HTML Tidy's messages on a page, for the scripts that check pages.

A script in a folder below tests/ imports it after putting tests/ on its path:
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
"""

import os
import re
import shutil
import subprocess
import tempfile


def tidy_messages(text, *options):
    """tidy's messages on a page's text, one a line, or None where tidy is not
    installed. The text is handed to tidy in UTF-8, with the page's charset
    declaration changed to say so; options go to tidy before the file."""
    if not shutil.which("tidy"):
        return None
    text = re.sub(r'charset="?[A-Za-z0-9_-]+"?', 'charset="utf-8"', text, count=1)
    with tempfile.NamedTemporaryFile("w", suffix=".html", encoding="utf-8", delete=False) as page:
        page.write(text)
    try:
        done = subprocess.run(["tidy", "-q", "-e", "-utf8", *options, page.name], capture_output=True)
    finally:
        os.unlink(page.name)
    return [line for line in done.stderr.decode("utf-8", "replace").splitlines() if line.strip()]
