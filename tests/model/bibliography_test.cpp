// The model as the LaTeX reading fills it: a table of snippets and the
// events they give, and the bibliography's key lookup.
#include "model/bibliography.h"

#include <gtest/gtest.h>

#include <string>

#include "latex/latex_entry.h"
#include "page/json_renderer.h"

namespace quillmark::model {
namespace {

// The value indexes the table directly, so the names must stand in the order of the style values,
// and style has to be 0 to 9.
std::string_view StyleName(std::uint8_t style) {
  static constexpr std::string_view kNames[] = {"none", "italic", "upright", "bold",        "smallcaps",
                                                "sans", "code",   "underline", "superscript", "subscript"};
  return kNames[style];
}

std::string_view PartName(std::uint8_t part) {
  static constexpr std::string_view kNames[] = {"author", "title", "annotation", "hidden"};
  return kNames[part];
}

// The events in a compact notation: text as it stands, "[name ... ]" around
// what opens and closes, "(name text)" for the rest.
std::string Events(const Inline& content) {
  std::string out;
  for (const Event& e : content.events) {
    const std::string_view text = content.TextOf(e);
    switch (e.kind) {
      case Ev::Text: out += text; break;
      case Ev::Address: out += "(address " + std::string(text) + ")"; break;
      // Styles and parts say which one they are in the event's value; links, addresses, citations
      // and notes carry theirs as text.
      case Ev::StyleOpen: out += "[" + std::string(StyleName(e.value)) + " "; break;
      case Ev::LinkOpen: out += "[link " + std::string(text) + " "; break;
      case Ev::MathOpen: out += "[math "; break;
      case Ev::PartOpen: out += "[" + std::string(PartName(e.value)) + " "; break;
      // The four closing kinds print the same bracket, so the notation shows where something ends,
      // not which kind of close ended it.
      case Ev::StyleClose:
      case Ev::LinkClose:
      case Ev::MathClose:
      case Ev::PartClose: out += "]"; break;
      case Ev::Citation: out += "(cite " + std::string(text) + ")"; break;
      case Ev::CiteNote: out += "(note " + std::string(text) + ")"; break;
      case Ev::LineBreak: out += "(br)"; break;
    }
  }
  return out;
}

Inline Read(std::string_view latex, bool hide = false) {
  latex::EntryOptions options;
  options.hide_annotations = hide;
  return latex::ReadEntry(latex, {}, options).content;
}

TEST(Model, LatexSnippetsAsEvents) {
  struct Case {
    const char* latex;
    const char* events;
  };
  const Case cases[] = {
      {"a  -- b & <c>", "a \u2013 b & <c>"},  // text is characters, escaped by no one
      {"\\textit{a \\emph{b}} \\textbf{\\bf c}", "[italic a [upright b]] [bold c]"},
      {"{\\sc x} \\textrm{y} x^2", "[smallcaps x] y x[superscript 2]"},
      {"\\cs{relax} \\enquote{q}", "[code \\relax] \u201Cq\u201D"},
      {"\\url{http://a.org/%\n b} \\href{x.org}{t \\url{u}}",
       "[link http://a.org/b (address http://a.org/b)] [link x.org t (address u)]"},
      {"\\doi{10.1/x}", "[link https://doi.org/10.1/x (address 10.1/x)]"},
      {"see \\cite[p.~2]{k1, k2}", "see (note p.\u00A02)(cite k1, k2)"},
      {"\\citep[see][\\S{}3]{k}", "(note see)(note 3)(cite k)"},
      {"a\\\\b \\newline c", "a(br)b (br)c"},
      {"$x \\leq y$ \\(z\\)", "[math \U0001D465\u2005\u2264\u2005\U0001D466] [math \U0001D467]"},
      {"\\BibAuthor{A.} \\BibTitle{T}", "[author [italic A.]] [title [bold T]]"},
      {"\\BibAnnote{good}", "[annotation good]"},
      // Spaces: none after what hides nothing, \unskip reaches past math.
      {"a $ $ \\unskip b", "a[math ]b"},
      {"x \\BibDash y", "x\u00A0\u2014 y"},
      {"\\frac{1}{2}", "[superscript 1]\u2044[subscript 2]"},
  };
  for (const Case& c : cases) EXPECT_EQ(Events(Read(c.latex)), c.events) << "input: " << c.latex;
  // The inner annotation opens no part of its own: one hidden part holds both texts.
  EXPECT_EQ(Events(Read("\\BibAnnote{a \\BibAnnote{b}}", true)), "[hidden a b]");
}

TEST(Model, PlainTextAndParts) {
  const Inline content = Read(
      "\\BibAuthor{Knuth~D.} \\BibTitle{The \\TeX book} \\url{www.x.org} \\cite{k}\\\\end "
      "\\BibAnnote{Read it.}");
  const json::PlainParts parts =
      json::Plain(content, [](std::string& out, const cite::Call& call) { out += "[" + std::string(call.keys) + "]"; });
  // The line break turns into a space, and the annotation goes only to its own field, so the text
  // ends in the space before it.
  EXPECT_EQ(parts.text, "Knuth\u00A0D. The TeXbook www.x.org [k] end ");
  EXPECT_EQ(parts.author, "Knuth\u00A0D.");
  EXPECT_EQ(parts.title, "The TeXbook");
  EXPECT_EQ(parts.annotation, "Read it.");
  EXPECT_TRUE(parts.has_annotation);
  EXPECT_EQ(parts.links, std::vector<std::string>{"http://www.x.org"});
}

TEST(Model, KeysFindTheFirstEntryAndSectionsTheirEntries) {
  // Entries come out as 0 "a", 1 "empty", 2 "a" and 3 "b". The section is added after entry 0, so
  // its first entry is 1 and entry 0 belongs to none.
  Bibliography b;
  b.AddEntry().key = "a";
  b.AddSection().label = "s";
  b.AddEntry().key = "empty";  // an ordinary key
  b.AddEntry().key = "a";
  EXPECT_EQ(b.Find("a"), 0u);
  EXPECT_EQ(b.Find("empty"), 1u);
  EXPECT_EQ(b.Find("b"), Bibliography::npos);
  // The key is assigned after AddEntry has returned, so AddEntry cannot index it; Find has to pick
  // up a key it has already missed once.
  b.AddEntry().key = "b";  // added after a lookup
  EXPECT_EQ(b.Find("b"), 3u);
  EXPECT_EQ(b.entries[0].section, kNoSection);
  EXPECT_EQ(b.entries[1].section, 0u);
  EXPECT_EQ(b.sections[0].first_entry, 1u);
  // The commas cut four pieces, but three keys come out: spaces around a key are dropped, and of
  // the two blank pieces at the end one is kept, as an empty key.
  EXPECT_EQ(CitedKeys(" x ,y,, "), (std::vector<std::string_view>{"x", "y", ""}));
}

TEST(Model, StoredTextsStayWhereTheyAreThroughGrowthAndMoves) {
  Bibliography b;
  std::vector<std::string_view> kept;
  // Short texts over several blocks, with long ones between them that take
  // blocks of their own.
  for (int i = 0; i < 20000; ++i) {
    // The argument is a temporary gone at the end of the statement, so the view holds only if
    // Store copied the text.
    kept.push_back(b.Store("key" + std::to_string(i)));
    if (i % 5000 == 0) kept.push_back(b.Store(std::string(100000, static_cast<char>('a' + i / 5000))));
  }
  EXPECT_TRUE(b.Store("").empty());
  Entry& entry = b.AddEntry();
  b.SetAuthorYear(entry, "Knuth", "Knuth and Plass", "1981");
  Bibliography moved;
  moved.TakeContents(b);
  Bibliography later = std::move(moved);
  // k follows the order of the pushes: one short text per i, then a long one for i = 0, 5000,
  // 10000 and 15000, made of a, b, c and d.
  std::size_t k = 0;
  for (int i = 0; i < 20000; ++i) {
    ASSERT_EQ(kept[k++], "key" + std::to_string(i));
    if (i % 5000 == 0) {
      ASSERT_EQ(kept[k++], std::string(100000, static_cast<char>('a' + i / 5000)));
    }
  }
  // entry is still the reference got from b, so these lookups also need both moves to leave the
  // entry itself in place.
  EXPECT_EQ(later.AuthorYearOf(entry).cite_long, "Knuth and Plass");
  EXPECT_EQ(later.AuthorYearOf(entry).year, "1981");
  EXPECT_FALSE(later.AuthorYearOf(Entry{}).Any());
}

}  // namespace
}  // namespace quillmark::model
