"""Pages as headless Chromium reads them: the encoding, the DOM and the visible text.

Each page is shown in a frame of a UTF-8 harness page. A frame without a
charset of its own inherits its parent's, which keeps Chromium from guessing
a page's encoding from its bytes (it would guess Windows-1251 right for most
of our pages): the text only comes out right through the page's declaration.
The harness copies, for every frame, the encoding it was read in, its DOM
serialised, the text the browser shows (innerText) and the protocol the
browser gives each link's href (resolved against an http address, so that a
relative one reads as http: and not as the file: of the frame) into
elements of its own, and Chromium prints the harness's DOM.
"""

import html
import html.parser
import os
import shutil
import subprocess
import tempfile

SKIP = 77

HARNESS = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>harness</title></head>
<body>{frames}
<script>
window.addEventListener("load", function () {{
  var frames = document.getElementsByTagName("iframe");
  for (var i = 0; i < frames.length; ++i) {{
    var doc = frames[i].contentDocument;
    var dom = document.createElement("pre");
    dom.id = "dom-" + i;
    dom.setAttribute("data-charset", doc ? doc.characterSet : "unreadable");
    dom.textContent = doc ? doc.documentElement.outerHTML : "";
    document.body.appendChild(dom);
    var text = document.createElement("pre");
    text.id = "text-" + i;
    text.textContent = doc && doc.body ? doc.body.innerText : "";
    document.body.appendChild(text);
    var links = document.createElement("pre");
    links.id = "links-" + i;
    var anchors = doc ? doc.querySelectorAll("a[href]") : [];
    var lines = [];
    for (var k = 0; k < anchors.length; ++k) {{
      var href = anchors[k].getAttribute("href");
      var protocol;
      try {{ protocol = new URL(href, "http://relative.invalid/").protocol; }} catch (e) {{ protocol = "invalid"; }}
      lines.push(protocol + " " + href);
    }}
    links.textContent = lines.join("\\n");
    document.body.appendChild(links);
  }}
}});
</script></body></html>
"""


class Frame:
    def __init__(self):
        self.charset = None
        self.dom = ""
        self.text = ""
        self.links = ""  # a line per link: the protocol the browser reads, a space, the href


class _Report(html.parser.HTMLParser):
    def __init__(self, count):
        super().__init__(convert_charrefs=True)
        self.frames = [Frame() for _ in range(count)]
        self.target = None

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        ident = attrs.get("id") or ""
        if tag != "pre" or "-" not in ident:
            return
        kind, _, number = ident.partition("-")
        if not number.isdigit() or int(number) >= len(self.frames):
            return
        frame = self.frames[int(number)]
        if kind == "dom":
            frame.charset = attrs.get("data-charset")
            self.target = (frame, "dom")
        elif kind == "text":
            self.target = (frame, "text")
        elif kind == "links":
            self.target = (frame, "links")

    def handle_endtag(self, tag):
        if tag == "pre":
            self.target = None

    def handle_data(self, data):
        if self.target:
            frame, field = self.target
            setattr(frame, field, getattr(frame, field) + data)


def find_chromium(explicit=None):
    for candidate in [explicit, "/usr/bin/chromium", shutil.which("chromium")]:
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    return None


def read_pages(chromium, pages, work):
    """Returns a Frame (charset, dom, text) for each page path, in order.

    The pages must all lie in one folder, where the harness page is written."""
    folder = os.path.dirname(os.path.abspath(pages[0]))
    frames = "\n".join(f'<iframe src="{html.escape(os.path.basename(p))}"></iframe>' for p in pages)
    harness_path = os.path.join(folder, "harness.html")
    with open(harness_path, "w", encoding="utf-8") as harness:
        harness.write(HARNESS.format(frames=frames))
    profile = tempfile.mkdtemp(prefix="profile-", dir=work)
    command = [
        chromium, "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
        "--disable-component-update", "--disable-sync", f"--user-data-dir={profile}",
        # Lets the harness read the frames: file pages are otherwise each their own origin.
        "--allow-file-access-from-files",
    ]
    if os.geteuid() == 0:
        command.append("--no-sandbox")  # Chromium refuses to run as root with its sandbox
    command += ["--dump-dom", "file://" + harness_path]
    done = subprocess.run(command, capture_output=True, timeout=300)
    if done.returncode != 0:
        raise RuntimeError(f"chromium exited with {done.returncode}: {done.stderr.decode(errors='replace')}")
    report = _Report(len(pages))
    report.feed(done.stdout.decode("utf-8"))
    report.close()
    for page, frame in zip(pages, report.frames):
        if frame.charset is None:
            raise RuntimeError(f"the harness page did not report the frame of {page}")
    return report.frames


def convert(exe, source, template, out_path, options):
    """Runs the program; returns its standard output and standard error."""
    done = subprocess.run([exe, source, out_path, "/tpl=" + template, "/silent", *options],
                          capture_output=True, timeout=120)
    if done.returncode != 0:
        raise RuntimeError(f"quillmark exited with {done.returncode}: {done.stderr.decode(errors='replace')}")
    return done.stdout, done.stderr
