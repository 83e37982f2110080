/*
 * Fills the fields of a BibTeX entry and checks what the reading derives from them: the list of
 * links, and the extras such as title, abstract and names. The link cases also read the entry's
 * own LaTeX first, because FieldLinks takes that content and leaves out a link already in it.
 */
#include "latex/latex_fields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "latex/latex_entry.h"

namespace quillmark::latex {
namespace {

// Joins the links as label=href in the order FieldLinks returns them, so a case checks order and
// labels too; no links give an empty string.
std::string Links(const model::Entry& entry, const model::Inline& content) {
  std::string out;
  for (const model::EntryLink& link : FieldLinks(entry, content)) out += (out.empty() ? "" : " ") + link.label + "=" + link.href;
  return out;
}

TEST(FieldLinks, FieldsToLinks) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> fields;
    std::string text;  // the entry's own LaTeX
    std::string links;
  };
  const std::vector<Case> cases = {
      {{{"doi", "10.1000/a b#c?d"}}, "", "DOI=https://doi.org/10.1000/a%20b%23c%3Fd"},
      {{{"doi", "https://dx.doi.org/10.1/X"}}, "", "DOI=https://doi.org/10.1/X"},
      {{{"url", "https://e.org/p?q=1"}, {"pdf", "paper.pdf"}, {"code", "www.git.org/x"}}, "",
       "URL=https://e.org/p?q=1 PDF=paper.pdf Code=http://www.git.org/x"},
      {{{"eprint", "arXiv:2101.00001"}, {"archiveprefix", "arXiv"}}, "", "arXiv=https://arxiv.org/abs/2101.00001"},
      {{{"eprint", "2101.00001"}, {"eprinttype", "arxiv"}}, "", "arXiv=https://arxiv.org/abs/2101.00001"},
      {{{"eprint", "hep/1"}}, "", ""},  // no archive named
      {{{"url_slides", "https://s.org/1"}, {"url_", "https://x"}}, "", "slides=https://s.org/1"},
      // Hostile: refused as every other link of the reading.
      {{{"url", "javascript:alert(1)"}, {"pdf", "java\tscript:alert(1)"}, {"video", "data:text/html,<b>"},
        {"slides", "JaVaScRiPt:x"}, {"url_x", "vbscript:x"}},
       "", ""},
      {{{"url", "java%\n script:alert(1)"}}, "", ""},
      // What the entry's text already links to comes once.
      {{{"doi", "10.1/x"}, {"url", "http://www.e.org/a/"}}, "\\doi{10.1/x} \\url{https://e.org/a}", ""},
      {{{"url", "https://e.org"}, {"pdf", "https://e.org/"}}, "", "URL=https://e.org"},
  };
  // The failure message reads fields[0], so each case needs at least one field.
  for (const Case& c : cases) {
    model::Entry entry;
    entry.Bib().fields = c.fields;
    EXPECT_EQ(Links(entry, ReadEntry(c.text, {}, {}).content), c.links) << c.fields[0].first << "=" << c.fields[0].second;
  }
}

TEST(FieldLinks, ExtrasReadAsLaTeX) {
  model::Bibliography b;
  model::Entry& entry = b.AddEntry();
  entry.Bib().fields = {{"title", "The {\\TeX}book"}, {"abstract", "A \\emph{b}"}, {"note", "n"}};
  // The first and third of the four strings are the ones checked below: the tie becomes U+00A0 and
  // the accent command becomes "ü".
  entry.Bib().names = {{"author", {{"D.~E.", "", "Kn{\\\"u}th", ""}}}};
  FillExtras(b, {true, true, true, true});
  const model::Extras& extras = entry.Record().extras;
  ASSERT_NE(extras.Plain("title"), nullptr);
  EXPECT_EQ(*extras.Plain("title"), "The TeXbook");
  EXPECT_EQ(extras.Plain("note"), nullptr);
  EXPECT_EQ(model::PlainText(extras.abstract), "A b");
  EXPECT_EQ(extras.names[0].names[0].first, "D.\u00A0E.");
  EXPECT_EQ(extras.names[0].names[0].last, "Knüth");
}

}  // namespace
}  // namespace quillmark::latex
