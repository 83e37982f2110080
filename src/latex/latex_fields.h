// The .bib fields of the publication page, read before any renderer runs:
// an entry's fields and names as plain text (for its metadata and the
// names that stand out), its abstract as inline content, and the links its
// fields give (doi, url, eprint, pdf, ...), with the safety rules of every
// link of the reading (latex_links.h).
#pragma once

#include <string_view>
#include <vector>

#include "model/bibliography.h"

namespace quillmark::latex {

// A field's text read as LaTeX, without the bibliography's own definitions.
model::Inline ReadField(std::string_view text);

// The links an entry's fields give, in a fixed order: doi, url, eprint
// (arXiv), pdf, code, slides, video, poster, then every url_NAME field as
// NAME. A field whose address has a scheme other than http, https, ftp or
// mailto gives none, and neither does one whose target the entry's text
// already links to or an earlier link of the list has.
std::vector<model::EntryLink> FieldLinks(const model::Entry& entry, model::InlineView content);

struct FieldsWanted {
  bool links = false;
  bool abstract = false;
  bool plain = false;  // the fields the metadata takes, as plain text
  bool names = false;  // the name fields as plain text
};

// Fills each entry's extras from its fields.
void FillExtras(model::Bibliography& bibliography, const FieldsWanted& wanted);

}  // namespace quillmark::latex
