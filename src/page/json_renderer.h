// The JSON renderer of the extensions' bibliography (/json): the model as
// one JSON document in UTF-8, whatever the page's charset.
//
//   {"entries": [{"number", "key", "label", "mark", "mark_html", "section",
//                 "html", "text", "links", "author", "title", "annotation",
//                 "annotation_hidden", "type", "fields", "source"}, ...],
//    "sections": [{"label", "id", "title", "title_html", "first_entry"}, ...]}
//
// "html" is the entry's HTML as the /latex page shows it (in UTF-8); "text"
// its plain text without its annotation, which "annotation" holds (null when
// there is none); "links" the targets of its links in order; "label" and
// "section" are null where the entry has none; "type", "fields" (an array of
// [name, value] pairs, in their order) and "source" appear only where a .bib
// file filled them; "repeat" (true) marks a later appearance of an entry
// under a second group, "field_links" ([{"label", "href"}]) the links its
// fields give, "abstract" its abstract's plain text, and "names" its name
// fields split ({"author": [[first, von, last, jr], ...]}), where the page's
// options asked for them. With /group= the sections are the groups. Every string is valid UTF-8: a byte that is not becomes
// U+FFFD, and control characters are escaped.
#pragma once

#include <functional>
#include <string>
#include <vector>
#include <string_view>

#include "model/bibliography.h"
#include "page/citation_text.h"
#include "page/page_output.h"

namespace quillmark {

struct Run;

namespace json {

// Appends text as a JSON string, quotes included.
void AppendString(std::string& out, std::string_view text);

// What plain text shows for a citation.
using CitationText = std::function<void(std::string& out, const cite::Call& call)>;

// The plain text of inline content and what it holds: its texts, a
// citation as cite writes it, a line break as a space; the annotations'
// texts apart; the first author's and title's texts; the link targets.
struct PlainParts {
  std::string text;
  std::string annotation;
  bool has_annotation = false;
  bool annotation_hidden = false;
  std::string author;
  std::string title;
  std::vector<std::string> links;
};
PlainParts Plain(model::InlineView content, const CitationText& cite);

// The whole document; citations of keys that are no entry's are reported as
// the page reports them.
std::string Document(Run& run, const model::Bibliography& bibliography);

}  // namespace json

void WriteJsonPage(Run& run, const PageTarget& target, const model::Bibliography& bibliography);

}  // namespace quillmark
