// The renderers of the model: HTML (escaping, hidden annotations, citation
// linking, marks, section ids) and JSON (strings, the document's shape).
#include <gtest/gtest.h>

#include <string>

#include "latex/latex_entry.h"
#include "model/bibliography.h"
#include "page/html_renderer.h"
#include "page/json_renderer.h"
#include "run/run_state.h"

namespace quillmark {
namespace {

using model::Ev;

// Keys k1 to k12 make a key's number equal to its entry's position, so an expected link such as
// #11 can be read off the key k11.
model::Bibliography TwelveEntries() {
  model::Bibliography b;
  for (int i = 1; i <= 12; ++i) b.AddEntry().key = b.Store("k" + std::to_string(i));
  // The index is zero-based, so this is k2: the one entry that must show its own mark, Knu+68,
  // where the others show a number.
  b.entries[1].has_label = true;
  b.entries[1].mark = b.Keep(latex::ReadMark("Knu{\\etalchar{+}}68", {}, {}));
  return b;
}

TEST(HtmlRenderer, CitationsShowTheCitedEntrysMark) {
  const model::Bibliography b = TwelveEntries();
  html::Citations citations(b);
  model::Inline content;
  content.Add(Ev::Text, 0, "see ");
  // The blank before the second comma checks that keys are trimmed before they are looked up.
  content.Add(Ev::Citation, 0, "k11, k2 , nokey");
  content.Add(Ev::Text, 0, " and ");
  content.Add(Ev::LinkOpen, 0, "http://x");
  // This citation stands inside an open link, and HTML allows no link within a link, so the number
  // must appear as plain [12] rather than as an anchor.
  content.Add(Ev::Citation, 0, "k12");
  content.Add(Ev::LinkClose);
  EXPECT_EQ(html::EntryHtml(content, citations),
            "see [<a class=\"ext\" href=\"#11\">11</a>, <a class=\"ext\" href=\"#2\">Knu<sup>+</sup>68</a>, "
            "?] and <a class=\"ext\" href=\"http://x\">[12]</a>");
  // The unknown key shows as "?" in the page and is collected here by name.
  EXPECT_EQ(citations.missing, std::vector<std::string>{"nokey"});
}

TEST(HtmlRenderer, EscapesTextAndKeepsHiddenAnnotationsClosed) {
  model::Inline content;
  content.Add(Ev::Text, 0, "a & <b> \"q\" - ");
  content.Add(Ev::PartOpen, static_cast<std::uint8_t>(model::Part::HiddenAnnotation));
  // Hyphens inside the hidden part must come out as &#45;, or the "-->" in this text would end the
  // HTML comment early. The single hyphen before the part stays as it is.
  content.Add(Ev::Text, 0, "x -- y -->");
  content.Add(Ev::LinkOpen, 0, "http://a-b/\"");
  // The control byte \x01 must vanish from the output.
  content.Add(Ev::Address, 0, "a-b\x01");
  content.Add(Ev::LinkClose);
  content.Add(Ev::PartClose, static_cast<std::uint8_t>(model::Part::HiddenAnnotation));
  std::string out;
  html::AppendInline(out, content, [](std::string&, const cite::Call&, bool) {});
  EXPECT_EQ(out,
            "a &amp; &lt;b&gt; \"q\" - <!--x &#45;&#45; y &#45;&#45;&gt;"
            "<a class=\"ext\" href=\"http://a&#45;b/&quot;\">a&#45;b</a>-->");
}

TEST(HtmlRenderer, MarksShowCitedKeysAndNoDoubleHyphen) {
  const model::Inline mark = latex::ReadMark("A\"=\"=B \\cite{x-y}", {}, {});
  // Of two hyphens in a row the second is written as a reference, while the hyphen of the cited
  // key is written so even though it stands alone.
  EXPECT_EQ(html::MarkHtml(true, mark), "A-&#45;B x&#45;y");
  EXPECT_EQ(html::MarkHtml(false, mark), "");
}

TEST(HtmlRenderer, SectionIdsAreUsableLabelsOrPositions) {
  model::Bibliography b;
  // Each section is followed by one entry, and positions count both, so the sections stand at 1,
  // 3, 5, 7 and 9. The empty label, the numeric one and the one with a blank fall back to
  // section-N; the repeated "books" gets its position added, as books-7.
  for (const char* label : {"books", "", "12", "books", "a b"}) {
    b.AddSection().label = label;
    b.AddEntry();
  }
  EXPECT_EQ(html::SectionIds(b),
            (std::vector<std::string>{"books", "section-3", "section-5", "books-7", "section-9"}));
}

TEST(JsonRenderer, StringsAreValidUtf8WithControlsEscaped) {
  struct Case {
    std::string_view text;
    const char* json;
  };
  // The control characters need an explicit length of 6 because a NUL ends a plain literal, and
  // "a\xFF" is split from "b" because b would be read as another hex digit. A cut-off sequence
  // such as E2 80 gives one replacement character, not one per byte.
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
      {std::string_view("\n\r\t\x01\x7F\0", 6), "\"\\n\\r\\t\\u0001\\u007F\\u0000\""},
      {"\u00E9\u2014\U0001F600", "\"\u00E9\u2014\U0001F600\""},
      {"a\xFF" "b\xC3", "\"a\uFFFDb\uFFFD\""},
      {"\xE2\x80", "\"\uFFFD\""},
  };
  for (const Case& c : cases) {
    std::string out;
    json::AppendString(out, c.text);
    EXPECT_EQ(out, c.json);
  }
}

TEST(JsonRenderer, DocumentHoldsEntriesSectionsAndFields) {
  model::Bibliography b;
  model::Entry& first = b.AddEntry();
  first.key = "a";
  first.content = b.Keep(latex::ReadEntry("\\BibTitle{T} \\cite{b,zz}", {}, {}).content);
  // Added between the two entries, the section leaves the first with section null and gives the
  // second section 0. Both that and first_entry are zero-based, while number starts at 1.
  b.AddSection().label = "s";
  b.sections[0].title = b.Keep(latex::ReadEntry("More", {}, {}).content);
  model::Entry& second = b.AddEntry();
  second.key = "b";
  second.has_label = true;
  second.label = "B(1)";
  b.SetAuthorYear(second, "B", "B", "1");
  b.citation_style = model::CitationStyle::Natbib;
  second.Bib().type = "book";
  // Only this entry calls Bib(), so only its object ends with type and fields; the fields are
  // written as name and value pairs.
  second.Bib().fields = {{"title", "T"}};
  std::string console;
  quillmark::Run run(Settings{}, Console(&console));
  const std::string doc = json::Document(run, b);
  EXPECT_EQ(doc,
            "{\"citation_style\":\"natbib\",\"sections\":[{\"label\":\"s\",\"id\":\"s\",\"title\":\"More\","
            "\"title_html\":\"More\",\"first_entry\":1}],\"entries\":["
            "{\"number\":1,\"key\":\"a\",\"label\":null,\"mark\":\"\",\"mark_html\":\"\",\"section\":null,"
            "\"html\":\"<b>T</b> <a class=\\\"ext\\\" href=\\\"#2\\\">B (1)</a>; ?\",\"text\":\"T B (1); ?\","
            "\"links\":[],\"author\":\"\",\"title\":\"T\",\"annotation\":null,\"annotation_hidden\":false},"
            "{\"number\":2,\"key\":\"b\",\"label\":\"B(1)\",\"mark\":\"\",\"mark_html\":\"\",\"cite_short\":\"B\","
            "\"cite_long\":\"B\",\"year\":\"1\",\"section\":0,\"html\":\"\",\"text\":\"\",\"links\":[],"
            "\"author\":\"\",\"title\":\"\",\"annotation\":null,\"annotation_hidden\":false,\"type\":\"book\","
            "\"fields\":[[\"title\",\"T\"]]}]}\n");
  // The missing key shows as "?" in both the html and the text of the entry, yet it is reported
  // once.
  EXPECT_EQ(console, "[101:0] Error: Book not found: zz.\r\n");
}

}  // namespace
}  // namespace quillmark
