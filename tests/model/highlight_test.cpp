/*
 * Checks which stretches of an entry's printed text are marked as a person asked for. Each entry
 * gets a list of structured names and, separately, its printed content; ParsePerson turns the
 * query into name parts, HighlightNames changes the entry's content, and Marked prints the result
 * with brackets. The content is kept in a Bibliography and read back through it, so one and the
 * same object has to serve all steps of a case.
 */
#include "model/highlight.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmark::model {
namespace {

// The text with the highlighted stretches in [brackets].
std::string Marked(const Bibliography& b, const Entry& entry) {
  std::string out;
  const InlineView content = b.View(entry.content);
  for (const Event& event : content.events) {
    if (event.kind == Ev::Text) out += content.TextOf(event);
    if (event.kind == Ev::PartOpen && event.value == static_cast<std::uint8_t>(Part::Highlight)) out += "[";
    if (event.kind == Ev::PartClose && event.value == static_cast<std::uint8_t>(Part::Highlight)) out += "]";
  }
  return out;
}

// The entry is not added to b, only its content is kept there. Names and content are not checked
// against each other, so a case can print people the name list lacks.
Entry WithAuthors(Bibliography& b, std::vector<Name> names, Inline content) {
  Entry entry;
  entry.Bib().extras.names.push_back({"author", std::move(names)});
  entry.content = b.Keep(content);
  return entry;
}

Entry WithAuthors(Bibliography& b, std::vector<Name> names, std::string_view text) {
  Inline content;
  content.Add(Ev::Text, 0, text);
  return WithAuthors(b, std::move(names), std::move(content));
}

TEST(Highlight, NamesTimesPrintedForms) {
  // The order is first names, particle (the "de" further down), last name; the fourth string stays
  // empty in these tests.
  const Name knuth{"Donald E.", "", "Knuth", ""};
  const Name jill{"Jill", "", "Knuth", ""};
  const Name kn{"Дональд Э.", "", "Кнут", ""};
  struct Case {
    std::string query;
    Name name;
    std::string text;
    std::string marked;
  };
  // The query picks among the entry's names, and the forms looked for come from the name picked:
  // "D. E. Knuth" also marks "Donald E. Knuth". An initial fits a full name, so "J." picks
  // Jean-Pierre, but two full names must agree: Дмитрий does not pick Дональд, though both begin
  // with Д.
  const std::vector<Case> cases = {
      {"D. E. Knuth", knuth, "Donald E. Knuth. Title.", "[Donald E. Knuth]. Title."},
      {"D. E. Knuth", knuth, "Knuth, D. Title.", "[Knuth, D.] Title."},
      {"D. E. Knuth", knuth, "D.\u00A0E.\u00A0Knuth and M. Plass", "[D.\u00A0E.\u00A0Knuth] and M. Plass"},
      {"D. E. Knuth", knuth, "Knuth, D.E., Plass, M.", "[Knuth, D.E.], Plass, M."},
      {"D. E. Knuth", knuth, "KNUTH D. E.", "KNUTH D. E."},  // another case: not a form
      {"Knuth, Donald", knuth, "Knuth DE (1984)", "[Knuth DE] (1984)"},
      {"Donald E. Knuth", knuth, "Knuthson, D. E.", "Knuthson, D. E."},
      {"Donald E. Knuth", knuth, "Donald E. Knuthson", "Donald E. Knuthson"},
      // Another Knuth of the entry is not the one asked for.
      {"Donald E. Knuth", jill, "Jill Knuth and D. E. Knuth", "Jill Knuth and D. E. Knuth"},
      {"Jill Knuth", jill, "Knuth, J.; J. Knuth", "[Knuth, J.]; [J. Knuth]"},
      {"Д. Э. Кнут", kn, "Кнут, Д.\u00A0Э. Искусство", "[Кнут, Д.\u00A0Э.] Искусство"},
      {"Кнут, Дональд", kn, "Д. Э. Кнут — Искусство", "[Д. Э. Кнут] — Искусство"},
      {"Дмитрий Кнут", kn, "Д. Э. Кнут", "Д. Э. Кнут"},
      // A Cyrillic letter right before or after a form is part of a longer word.
      {"Д. Э. Кнут", kn, "Д. Э. Кнутов, ПраКнут, Д. и Кнут, Д.", "Д. Э. Кнутов, ПраКнут, Д. и [Кнут, Д.]"},
      {"Donald E. Knuth", {"Jean-Pierre", "de", "Knuth", ""}, "J.-P. de Knuth", "J.-P. de Knuth"},
      {"J. Knuth", {"Jean-Pierre", "de", "Knuth", ""}, "J.-P. de Knuth, Knuth, J.-P.", "[J.-P. de Knuth], [Knuth, J.-P.]"},
  };
  for (const Case& c : cases) {
    Bibliography b;
    Entry entry = WithAuthors(b, {c.name}, c.text);
    HighlightNames(b, entry, {ParsePerson(c.query)});
    EXPECT_EQ(Marked(b, entry), c.marked) << c.query << " / " << c.text;
  }
}

TEST(Highlight, StylesBetweenTextsStayNested) {
  Inline content;
  content.Add(Ev::Text, 0, "D. Knuth and ");
  content.Add(Ev::StyleOpen, static_cast<std::uint8_t>(Style::Italic));
  content.Add(Ev::Text, 0, "D. Knuth");
  content.Add(Ev::StyleClose, static_cast<std::uint8_t>(Style::Italic));
  Bibliography b;
  Entry entry = WithAuthors(b, {{"D.", "", "Knuth", ""}}, std::move(content));
  // The entry knows only the initial and the query the full name; they fit this way round too.
  EXPECT_TRUE(HighlightNames(b, entry, {ParsePerson("Donald Knuth")}));
  EXPECT_EQ(Marked(b, entry), "[D. Knuth] and [D. Knuth]");
}

TEST(Highlight, ManySimilarFormsStayLinear) {
  // Every author a compatible Knuth with another first name: the forms
  // grow with the authors, the pass over the text stays one.
  std::vector<Name> names;
  std::string text;
  // i % 50 gives 50 different first names, each 40 times, so equal forms pile up as well as
  // similar ones.
  for (int i = 0; i < 2000; ++i) {
    names.push_back({"D" + std::string(static_cast<std::size_t>(i % 50), 'a') + " E.", "", "Knuth", ""});
    text += "Knuth, D. E. and ";
  }
  Bibliography b;
  Entry entry = WithAuthors(b, std::move(names), text);
  EXPECT_TRUE(HighlightNames(b, entry, {ParsePerson("D. E. Knuth")}));
  // The single text event is cut into four per author: open, "Knuth, D. E.", close and " and ".
  EXPECT_EQ(b.View(entry.content).events.size(), 2000u * 4u);
}

// Without a comma the last word is the last name; with one, it is what stands before the comma,
// trimmed. Initials written together are split, "D.E." into "D." and "E.".
TEST(Highlight, ParsePerson) {
  const PersonQuery a = ParsePerson("Donald E. Knuth");
  EXPECT_EQ(a.last, "Knuth");
  EXPECT_EQ(a.first, (std::vector<std::string>{"Donald", "E."}));
  const PersonQuery b = ParsePerson(" Knuth , D.E.");
  EXPECT_EQ(b.last, "Knuth");
  EXPECT_EQ(b.first, (std::vector<std::string>{"D.", "E."}));
}

}  // namespace
}  // namespace quillmark::model
