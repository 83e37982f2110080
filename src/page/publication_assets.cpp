// The style sheet and the search script of the publication page, as the
// page carries them inline: the page stays one file that works offline.
// Both are ASCII, so that they read the same in either page charset; the
// script's Russian words are escapes.
#include "page/publication_page.h"

namespace quillmark::publication {

// The text goes into the page as it stands, so it must never hold the sequence that ends a style
// element, and WriteHead cuts it into lines at each LF. Its class names are the ones
// WriteBibliography writes and SearchScript looks up, so a rename has to be made in all three. The
// hidden rule needs its !important: .bib-entry sets display: flex, which would otherwise beat the
// browser's own rule for the hidden attribute and leave filtered entries on screen. The scroll
// margin keeps an entry reached by a link clear of the sticky search box. Dark mode changes only
// the colour variables.
std::string_view StyleSheet() {
  return R"css(:root {
  color-scheme: light dark;
  --bg: #fff; --fg: #222; --muted: #555; --rule: #ccc; --link: #1a4d80; --ext: #8a3b12; --side: #ddd;
}
@media (prefers-color-scheme: dark) {
  :root { --bg: #16181c; --fg: #dcdcdc; --muted: #a8a8a8; --rule: #444; --link: #8cb8ec; --ext: #e6a472; --side: #444; }
}
[hidden] { display: none !important; }
body {
  margin: 2em auto;
  max-width: 48em;
  padding: 0 1em;
  font-family: Georgia, "DejaVu Serif", "Times New Roman", serif;
  font-size: 17px;
  line-height: 1.5;
  color: var(--fg);
  background: var(--bg);
}
h1 { margin: 0 0 0.6em; font-size: 1.7em; font-weight: normal; }
h2 {
  margin: 1.4em 0 0.4em;
  padding-bottom: 0.2em;
  border-bottom: 1px solid var(--rule);
  font-size: 1.3em;
  font-weight: normal;
}
a { color: var(--link); }
a.ext { color: var(--ext); }
a.int { text-decoration: none; }
.bibliography { overflow-wrap: anywhere; }
.bib-contents ul { margin: 0 0 1em; padding-left: 1.2em; }
.bib-entry { display: flex; gap: 0.6em; margin: 0.55em 0; scroll-margin-top: 4em; }
/* Entries off screen are laid out once they come near: a long list opens and
   filters fast. */
.bib-entry { content-visibility: auto; contain-intrinsic-size: auto 4.5em; }
.bib-mark { flex: none; min-width: 2.4em; max-width: 40%; font-weight: bold; }
.bib-text { flex: 1 1 0; min-width: 0; }
.bibannote {
  margin: 0.3em 0 0;
  padding-left: 0.6em;
  border-left: 3px solid var(--side);
  font-size: 0.92em;
  color: var(--muted);
}
.biblinks { margin-top: 0.2em; font-size: 0.85em; }
.bibabstract, .bibsource { margin: 0.3em 0 0; font-size: 0.92em; }
.bibsource pre { white-space: pre-wrap; font-size: 0.85em; }
.bib-search {
  position: sticky;
  top: 0;
  z-index: 1;
  display: flex;
  flex-wrap: wrap;
  align-items: baseline;
  gap: 0.3em 0.8em;
  padding: 0.5em 0;
  background: var(--bg, Canvas);
}
.bib-search input { flex: 1 1 12em; min-width: 0; padding: 0.3em 0.5em; font: inherit; }
.bib-count { margin: 0; font-size: 0.9em; color: var(--muted, GrayText); }
@media print {
  .bib-search, .bibcopy { display: none; }
  body { max-width: none; margin: 0; font-size: 11pt; color: #000; background: #fff; }
  a, a.ext { color: inherit; text-decoration: none; }
  a[href^="http"]::after { content: " <" attr(href) ">"; }
  .bib-entry { break-inside: avoid; content-visibility: visible; }
}
)css";
}

// The text stops at an open call, and the caller must append the argument and the closing:
// "true));" for Russian, "false));" otherwise. The script element has to be a direct child of the
// bibliography's section and come after the entries, because the root is the script's parent and
// the entries are collected once, as it runs. An empty query matches everything and keeps even
// empty groups visible. Russian counts follow the last digits: 21 takes the singular, 22 the form
// for two to four, 12 the plural. The query is kept in the address after #q=, where a typed plus
// is percent-encoded, so recall may read a bare plus as a space.
std::string_view SearchScript() {
  // Each entry's text is folded once: lower case, accents dropped (NFD less
  // its combining marks, so that e-with-diaeresis is e, in Russian too), but
  // the short i of Russian kept, which is a letter of its own. A query
  // matches an entry that holds each of its words. Only elements whose state
  // changes are touched, so a keystroke costs little layout.
  return R"js((function (ru) {
  var root = document.currentScript.parentNode;
  var entries = root.querySelectorAll(".bib-entry");
  var groups = root.querySelectorAll(".bib-group");
  var fold = function (s) {
    return s.toLowerCase().normalize("NFD").replace(/\u0438\u0306/g, "\u0439").replace(/[\u0300-\u036f]/g, "");
  };
  var texts = [], groupOf = [], lines = [], shownIn = [], groupIndex = new Map(), byHeading = new Map(), i;
  for (i = 0; i < groups.length; ++i) {
    groupIndex.set(groups[i], i);
    var heading = groups[i].querySelector("h2");
    if (heading) byHeading.set(heading.id, i);
  }
  for (i = 0; i < entries.length; ++i) {
    texts.push(fold(entries[i].textContent));
    var group = entries[i].parentNode.closest(".bib-group");
    groupOf.push(group ? groupIndex.get(group) : -1);
  }
  var links = root.querySelectorAll(".bib-contents a");
  for (i = 0; i < links.length; ++i) {
    var target = links[i].getAttribute("href").slice(1);
    if (byHeading.has(target)) lines.push([links[i].closest("li"), byHeading.get(target)]);
  }
  var count = function (n, total, query) {
    if (!ru) return (query ? n + " of " : "") + total + (total === 1 ? " entry" : " entries");
    var d = total % 10, h = total % 100;
    var word = query ? (d === 1 && h !== 11 ? "\u0437\u0430\u043f\u0438\u0441\u0438" : "\u0437\u0430\u043f\u0438\u0441\u0435\u0439")
      : d === 1 && h !== 11 ? "\u0437\u0430\u043f\u0438\u0441\u044c"
      : d >= 2 && d <= 4 && (h < 12 || h > 14) ? "\u0437\u0430\u043f\u0438\u0441\u0438" : "\u0437\u0430\u043f\u0438\u0441\u0435\u0439";
    return (query ? n + " \u0438\u0437 " : "") + total + " " + word;
  };
  var box = document.createElement("div");
  box.className = "bib-search";
  box.setAttribute("role", "search");
  var id = "bib-q" + (document.querySelectorAll(".bib-search").length || "");
  var label = document.createElement("label");
  label.htmlFor = id;
  label.textContent = ru ? "\u041f\u043e\u0438\u0441\u043a" : "Search";
  var input = document.createElement("input");
  input.type = "search";
  input.id = id;
  input.autocomplete = "off";
  input.spellcheck = false;
  var status = document.createElement("p");
  status.className = "bib-count";
  status.id = id + "-count";
  status.setAttribute("role", "status");
  input.setAttribute("aria-describedby", status.id);
  box.appendChild(label);
  box.appendChild(input);
  box.appendChild(status);
  root.insertBefore(box, root.firstChild);

  var filter = function () {
    var words = fold(input.value).split(/\s+/).filter(function (w) { return w !== ""; });
    var shown = 0, g, k;
    for (g = 0; g < groups.length; ++g) shownIn[g] = 0;
    for (k = 0; k < entries.length; ++k) {
      var text = texts[k], match = true;
      for (var w = 0; w < words.length && match; ++w) match = text.indexOf(words[w]) >= 0;
      if (entries[k].hidden === match) entries[k].hidden = !match;
      if (match) {
        ++shown;
        if (groupOf[k] >= 0) ++shownIn[groupOf[k]];
      }
    }
    var all = words.length === 0;
    for (g = 0; g < groups.length; ++g) {
      var hide = !all && shownIn[g] === 0;
      if (groups[g].hidden !== hide) groups[g].hidden = hide;
    }
    for (k = 0; k < lines.length; ++k) {
      var off = !all && shownIn[lines[k][1]] === 0;
      if (lines[k][0].hidden !== off) lines[k][0].hidden = off;
    }
    status.textContent = count(shown, entries.length, !all);
  };
  var remember = function () {
    var address = input.value ? "#q=" + encodeURIComponent(input.value) : location.pathname + location.search;
    try { history.replaceState(null, "", address); } catch (e) { /* a sandboxed frame keeps its address */ }
  };
  var recall = function () {
    if (location.hash.slice(0, 3) !== "#q=") return false;
    try { input.value = decodeURIComponent(location.hash.slice(3).replace(/\+/g, " ")); } catch (e) { return false; }
    return true;
  };
  input.addEventListener("input", function () { filter(); remember(); });
  input.addEventListener("keydown", function (event) {
    if (event.key !== "Escape" || input.value === "") return;
    event.preventDefault();
    input.value = "";
    filter();
    remember();
  });
  window.addEventListener("hashchange", function () { if (recall()) filter(); });
  recall();
  filter();
}()js";
}

}  // namespace quillmark::publication
