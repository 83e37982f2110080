/*
 * Turns the raw fields of bibliography entries into what can be shown beside them: links, a styled
 * abstract, plain-text metadata and split names. FillExtras walks the entries and fills only the
 * parts the caller asked for, taking links from FieldLinks and running the LaTeX text through
 * ReadField. FieldLinks compares targets by their Identity, so a place the entry's content already
 * links to is not offered again.
 */
#include "latex/latex_fields.h"

#include <array>
#include <unordered_set>

#include "base/text_search.h"
#include "latex/latex_entry.h"
#include "latex/latex_links.h"

namespace quillmark::latex {

namespace {



// Only text is lowered, so head must be given in lower case.
bool StartsWithNoCase(std::string_view text, std::string_view head) {
  return text.size() >= head.size() && AsciiLowered(text.substr(0, head.size())) == head;
}

// An address field's value without its BibTeX braces (an escaped brace
// stays, for the address reading to undo).
std::string Unbraced(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    // An escaped pair is copied whole, so "{a\}b}" gives "a\}b". A backslash at the very end has
    // no partner and is copied by the last branch.
    if (value[i] == '\\' && i + 1 < value.size()) {
      out.push_back(value[i]);
      out.push_back(value[++i]);
    } else if (value[i] != '{' && value[i] != '}') {
      out.push_back(value[i]);
    }
  }
  return out;
}

// What two targets have in common when they lead to the same place: the
// scheme, "www.", the old DOI host, letter case and a closing "/" aside.
std::string Identity(std::string_view href) {
  std::string id = AsciiLowered(href);
  for (const std::string_view scheme : {"https://", "http://", "ftp://"})
    if (id.compare(0, scheme.size(), scheme) == 0) {
      id.erase(0, scheme.size());
      break;
    }
  if (id.compare(0, 4, "www.") == 0) id.erase(0, 4);
  if (id.compare(0, 11, "dx.doi.org/") == 0) id.erase(0, 3);
  while (!id.empty() && id.back() == '/') id.pop_back();
  return id;
}

// The fields the metadata of an entry takes.
constexpr std::array<std::string_view, 20> kPlainFields = {
    "title",  "journal",   "journaltitle", "booktitle", "year",      "date",        "month",
    "volume", "number",    "issue",        "pages",     "doi",       "isbn",        "issn",
    "publisher", "school", "institution",  "edition",   "series",    "chapter"};

}  // namespace

// Read with no definitions, so commands from a bibliography's preamble are not expanded here; only
// the content of the result is kept.
model::Inline ReadField(std::string_view text) { return ReadEntry(text, Definitions{}, EntryOptions{}).content; }

// Links come in a fixed order of fields, and the first of several with the same identity wins.
std::vector<model::EntryLink> FieldLinks(const model::Entry& entry, model::InlineView content) {
  std::vector<model::EntryLink> links;
  std::unordered_set<std::string> shown;
  for (const model::Event& event : content.events)
    if (event.kind == model::Ev::LinkOpen) shown.insert(Identity(content.TextOf(event)));
  const auto add = [&](std::string label, std::string href) {
    // The insert both tests and records the identity, so each link added also blocks later
    // duplicates.
    if (href.empty() || !shown.insert(Identity(href)).second) return;
    links.push_back({std::move(label), std::move(href)});
  };
  const auto address = [&](std::string_view label, std::string_view field) {
    if (const std::string* value = entry.Field(field)) add(std::string(label), TargetOf(Unbraced(*value), false).href);
  };
  if (const std::string* doi = entry.Field("doi")) {
    std::string name = std::string(TrimSpace(Unbraced(*doi)));
    // A DOI written as its address, or with its scheme.
    for (const std::string_view head : {"https://doi.org/", "http://doi.org/", "https://dx.doi.org/",
                                        "http://dx.doi.org/", "doi:"})
      if (StartsWithNoCase(name, head)) {
        name.erase(0, head.size());
        break;
      }
    if (!TrimSpace(name).empty()) add("DOI", DoiTarget(name));
  }
  address("URL", "url");
  if (const std::string* eprint = entry.Field("eprint")) {
    const std::string* prefix = entry.Field("archiveprefix");
    // The second field is asked only when the first is absent; an archiveprefix with another value
    // is not overruled by eprinttype.
    if (prefix == nullptr) prefix = entry.Field("eprinttype");
    if (prefix != nullptr && AsciiLowered(TrimSpace(Unbraced(*prefix))) == "arxiv") {
      std::string id = std::string(TrimSpace(Unbraced(*eprint)));
      if (StartsWithNoCase(id, "arxiv:")) id.erase(0, 6);
      if (!TrimSpace(id).empty()) add("arXiv", PathTarget("https://arxiv.org/abs/", id));
    }
  }
  address("PDF", "pdf");
  address("Code", "code");
  address("Slides", "slides");
  address("Video", "video");
  address("Poster", "poster");
  // "url_data" gives a link labelled "data"; a bare "url_" has no label and is passed over.
  for (const auto& [name, value] : entry.Record().fields)
    if (name.size() > 4 && name.compare(0, 4, "url_") == 0) address(name.substr(4), name);
  return links;
}

// Links and abstract are assigned, but plain values and names are appended, so a second call on
// the same records would list those twice. Plain values follow the order of the record's fields,
// not that of kPlainFields.
void FillExtras(model::Bibliography& bibliography, const FieldsWanted& wanted) {
  const auto plain = [](std::string_view text) { return std::string(TrimSpace(model::PlainText(ReadField(text)))); };
  for (model::Entry& entry : bibliography.entries) {
    // An entry without fields is skipped whole, its names included.
    if (entry.Record().fields.empty()) continue;
    model::BibRecord& record = entry.Bib();
    model::Extras& extras = record.extras;
    if (wanted.links) extras.links = FieldLinks(entry, bibliography.View(entry.content));
    if (wanted.abstract)
      if (const std::string* abstract = entry.Field("abstract")) extras.abstract = ReadField(*abstract);
    if (wanted.plain)
      for (const auto& [name, value] : record.fields)
        for (const std::string_view wanted_field : kPlainFields)
          if (name == wanted_field) extras.plain.emplace_back(name, plain(value));
    if (wanted.names)
      for (const model::NameList& list : record.names) {
        model::NameList& read = extras.names.emplace_back();
        read.field = list.field;
        for (const model::Name& name : list.names)
          read.names.push_back({plain(name.first), plain(name.von), plain(name.last), plain(name.jr)});
      }
  }
}

}  // namespace quillmark::latex
