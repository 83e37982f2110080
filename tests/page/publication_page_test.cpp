// The publication page: the language it chooses, and the parts a page and
// a fragment hold.
#include "page/publication_page.h"

#include <gtest/gtest.h>

#include <string>

#include "run/conversion_run.h"

namespace quillmark {
namespace {

std::string LangOf(const std::string& page) {
  const std::size_t at = page.find("<html lang=\"");
  if (at == std::string::npos) return "(none)";
  const std::size_t from = at + 12;
  return page.substr(from, page.find('"', from) - from);
}

std::string Bbl(const std::string& entries) {
  return "\\begin{thebibliography}{9}\n" + entries + "\\end{thebibliography}\n";
}

// The language commands vote, letters decide where they say nothing we know,
// and /lang= overrides both.
TEST(PublicationPage, ChoosesTheBibliographysLanguage) {
  const std::string ru = "\\bibitem{r}\\selectlanguageifdefined{russian} Иванов И. Книга.\n";
  const std::string en = "\\bibitem{e}\\selectlanguageifdefined{english} Smith J. A long English title here.\n";
  const struct {
    std::string entries;
    std::vector<std::string> options;
    const char* lang;
  } cases[] = {
      {ru + en + ru, {"/utf8", "/search"}, "ru"},
      {en + ru + en, {"/utf8", "/search"}, "en"},
      {ru + en, {"/utf8", "/search"}, "ru"},  // a tie: the first named
      {"\\bibitem{a} Иванов И. И. Теория.\n\\bibitem{b} Smith J.\n", {"/utf8", "/search"}, "ru"},
      {"\\bibitem{a} Smith J. Theory.\n", {"/utf8", "/search"}, "en"},
      {"\\bibitem{a}\\selectlanguage{klingon} Иванов И. Теория.\n", {"/utf8", "/search"}, "ru"},
      {"\\bibitem{a}\\selectlanguage {ngerman} Müller K.\n", {"/utf8", "/search"}, "de"},
      // A name too long for a language, or never closed, is no vote.
      {"\\bibitem{a}\\selectlanguage{" + std::string(40, 'x') + "} Иванов И.\n\\selectlanguage{english", {"/utf8", "/search"}, "ru"},
      {ru, {"/utf8", "/lang=fr"}, "fr"},
  };
  for (const auto& c : cases) {
    const MemoryRun run = ConvertInMemory(Bbl(c.entries), "", c.options);
    EXPECT_EQ(LangOf(run.page), c.lang) << c.entries;
  }
}

TEST(PublicationPage, RussianWordsOnlyForRussian) {
  for (const auto& [tag, russian] : {std::pair{"ru", true}, {"ru-RU", true}, {"rue", false}, {"en", false}, {"uk", false}})
    EXPECT_EQ(publication::SpeaksRussian(tag), russian) << tag;
}

// The title and the words follow the language; the title given is escaped.
TEST(PublicationPage, TitleAndWords) {
  const std::string bbl = Bbl("\\BibSection{s}{Раздел}\n\\bibitem{a} Иванов И. Книга.\n");
  const MemoryRun russian = ConvertInMemory(bbl, "", {"/utf8", "/search"});
  EXPECT_NE(russian.page.find("<title>Список литературы</title>"), std::string::npos);
  EXPECT_NE(russian.page.find("aria-label=\"Содержание\""), std::string::npos);
  EXPECT_NE(russian.page.find("}(true));</script>"), std::string::npos);
  const MemoryRun titled = ConvertInMemory(bbl, "", {"/utf8", "/lang=en", "/title=A <b>&</b>"});
  EXPECT_NE(titled.page.find("<title>A &lt;b&gt;&amp;&lt;/b&gt;</title>"), std::string::npos);
  EXPECT_NE(titled.page.find("<h1>A &lt;b&gt;&amp;&lt;/b&gt;</h1>"), std::string::npos);
  EXPECT_NE(titled.page.find("aria-label=\"Contents\""), std::string::npos);
  // No /search, no script.
  EXPECT_EQ(titled.page.find("<script"), std::string::npos);
}

// A fragment is the section alone, with the script inside it; a page ends
// its body and document after it.
TEST(PublicationPage, FragmentIsTheSectionAlone) {
  const std::string bbl = Bbl("\\bibitem{a} Smith J. Theory.\n");
  const MemoryRun fragment = ConvertInMemory(bbl, "", {"/utf8", "/fragment", "/search"});
  EXPECT_EQ(fragment.page.rfind("<section class=\"bibliography\" lang=\"en\">\r\n", 0), 0u);
  const std::string end = "</script>\r\n</section>\r\n";
  ASSERT_GE(fragment.page.size(), end.size());
  EXPECT_EQ(fragment.page.substr(fragment.page.size() - end.size()), end);
  EXPECT_EQ(fragment.page.find("<body"), std::string::npos);
  const MemoryRun page = ConvertInMemory(bbl, "", {"/utf8", "/search"});
  EXPECT_NE(page.page.find("</section>\r\n</body>\r\n</html>\r\n"), std::string::npos);
}

}  // namespace
}  // namespace quillmark
