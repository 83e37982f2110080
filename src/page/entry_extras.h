// What the publication page shows after an entry's text, from its .bib
// fields as the reading filled them (model::Extras): links as small
// buttons, the abstract and the BibTeX entry in <details> blocks that open
// on demand (no script needed), and COinS metadata for reference managers.
#pragma once

#include <string>
#include <string_view>

#include "model/bibliography.h"
#include "page/html_renderer.h"

namespace quillmark::html {

// Appends the extras of an entry (nothing where it has none).
void AppendExtras(std::string& out, const model::Entry& entry, const ExtrasShown& shown, model::Language language,
                  const CitationWriter& cite);

// The entry's OpenURL ContextObject as COinS carries it: key=value pairs
// joined by "&", each value percent-encoded as UTF-8 (not yet escaped for
// an attribute).
std::string CoinsContext(const model::Entry& entry);

// The script that gives each BibTeX block its copy button: without scripts
// the page shows no button that could not work.
inline constexpr std::string_view kCopyButtonScript =
    "<script>document.querySelectorAll(\"details.bibsource pre\").forEach(function(p){"
    "var b=document.createElement(\"button\");b.type=\"button\";b.className=\"bibcopy\";"
    "b.textContent=\"Copy\";b.onclick=function(){navigator.clipboard.writeText(p.textContent)};"
    "p.parentNode.insertBefore(b,p)})</script>";

}  // namespace quillmark::html
