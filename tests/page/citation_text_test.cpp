// What an author-year citation of several works prints.
#include <gtest/gtest.h>

#include <string>

#include "page/citation_text.h"

namespace quillmark::cite {
namespace {

class TextSink : public Sink {
 public:
  std::string text;
  void Text(std::string_view t) override { text += t; }
  void Open(std::size_t) override {}
  void Close() override {}
  void Mark(std::size_t entry) override { text += std::to_string(entry + 1); }
  void Missing(std::string_view) override { text += "?"; }
};

// natbib names the authors once for their works in a row, and a work of the
// same year by its extra letter alone; a year the label lacks is left out.
TEST(CitationText, NatbibMergesTheWorksOfTheSameAuthors) {
  model::Bibliography b;
  b.citation_style = model::CitationStyle::Natbib;
  const char* works[][3] = {{"a", "Knuth", "1981a"}, {"b", "Knuth", "1981b"}, {"c", "Knuth", "1984"},
                            {"d", "Lamport", "1986"}, {"e", "Knuth", "1990"}, {"g", "GAJ", ""}};
  for (const auto& work : works) {
    model::Entry& entry = b.AddEntry();
    entry.key = b.Store(work[0]);
    entry.has_label = true;
    b.SetAuthorYear(entry, work[1], work[1], work[2]);
  }
  const struct {
    const char* keys;
    std::uint8_t form;
    const char* text;
  } cases[] = {
      {"a,b", static_cast<std::uint8_t>(model::CiteForm::Parenthetic), "(Knuth, 1981a,b)"},
      {"a,b,c,d,e", static_cast<std::uint8_t>(model::CiteForm::Parenthetic), "(Knuth, 1981a,b, 1984; Lamport, 1986; Knuth, 1990)"},
      {"a,zz,b", static_cast<std::uint8_t>(model::CiteForm::Parenthetic), "(Knuth, 1981a; ?; Knuth, 1981b)"},
      {"c,c", static_cast<std::uint8_t>(model::CiteForm::Parenthetic), "(Knuth, 1984, 1984)"},
      // A label without a year (REVTeX's "GAJ()") loses the year's brackets too.
      {"g", static_cast<std::uint8_t>(model::CiteForm::Textual), "GAJ"},
      {"g,d", static_cast<std::uint8_t>(model::CiteForm::Parenthetic), "(GAJ; Lamport, 1986)"},
  };
  for (const auto& c : cases) {
    Writer writer(b);
    TextSink sink;
    writer.Write({c.form, c.keys, {}, {}}, sink);
    EXPECT_EQ(sink.text, c.text) << c.keys;
  }
}

}  // namespace
}  // namespace quillmark::cite
