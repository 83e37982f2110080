// The command line's own texts.
#include "run/command_line.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace quillmark {
namespace {

TEST(Banner, ALocaleThatIsNotInstalledFallsBackToThePoint) {
  const char* saved = std::getenv("LC_ALL");
  const std::string keep = saved != nullptr ? saved : "";
  ::setenv("LC_ALL", "xx_NOWHERE.UTF-8", 1);
  const std::string banner = BannerLine();
  if (saved != nullptr)
    ::setenv("LC_ALL", keep.c_str(), 1);
  else
    ::unsetenv("LC_ALL");
  EXPECT_EQ(banner, std::string("-- Quillmark converter. Version 0.291. mailto:") + QUILLMARK_CONTACT);
}

// Settings come out of the options; the later of /debug and /silent wins.
TEST(CommandLine, OptionsFillTheSettings) {
  std::string captured;
  Console console(&captured);
  const CommandLine parsed = ParseCommandLine(
      {"in", "out", "/debug", "/silent", "/annonly", "/tpl=t.txt", "/excanno"}, "q", console);
  EXPECT_FALSE(parsed.exit_status);
  EXPECT_EQ(parsed.settings.InFileName, "in");
  EXPECT_EQ(parsed.settings.OutFileName, "out");
  EXPECT_EQ(parsed.settings.TplFileName, "t.txt");
  EXPECT_TRUE(parsed.settings.Silent);
  EXPECT_FALSE(parsed.settings.Debug);
  EXPECT_TRUE(parsed.settings.AnnOnly);
  EXPECT_TRUE(parsed.settings.ExcAnno);
  EXPECT_EQ(captured, "");  // silent: no banner
  EXPECT_EQ(ParseCommandLine({"in", "out"}, "q", console).settings.TplFileName, DefaultTemplateName);
}

}  // namespace
}  // namespace quillmark

namespace quillmark {
namespace {

// /lang= takes a language tag; anything else is reported and the
// bibliography's own language stands.
TEST(CommandLine, LangTakesALanguageTag) {
  const struct {
    const char* value;
    bool taken;
  } cases[] = {
      {"en", true},     {"de-CH", true}, {"sr-Latn-RS", true}, {"zh-Hant", true}, {"", false},
      {"e", false},     {"e_x", false},  {"en-", false},       {"-en", false},    {"12", false},
      {"englishes", false}, {"en-abcdefghi", false}, {"ru\"><script>", false},
  };
  for (const auto& c : cases) {
    std::string captured;
    Console console(&captured);
    const CommandLine parsed = ParseCommandLine({"in", "out", "/silent", std::string("/lang=") + c.value}, "q", console);
    EXPECT_EQ(parsed.settings.Lang, c.taken ? c.value : "") << c.value;
    EXPECT_EQ(parsed.settings.Publication(), c.taken) << c.value;
    EXPECT_EQ(captured, c.taken ? "" : std::string("Error in parameter /lang=") + c.value +
                                         "\r\nNot a language tag! Give one such as en, ru or de-CH.\r\n")
        << c.value;
  }
}

// An option with a value takes what follows its name; /style=, /bib=,
// /bibtex= and /group= with nothing after it, or a name that merely begins
// like one, is an unknown key.
TEST(CommandLine, ValuedOptions) {
  const struct {
    std::vector<std::string> options;
    std::string shown;  // the settings the case is about
    bool unknown;
  } cases[] = {
      {{"/style=unsrt", "/bib=a.bib", "/bib=b=c.bib", "/bibtex=bibtex8"}, "unsrt|a.bib,b=c.bib,|bibtex8||", false},
      {{"/tpl=", "/group=year"}, "||||year", false},
      {{"/tpl=h=1.txt"}, "|||h=1.txt|", false},
      {{"/style="}, "||||", true},
      {{"/bib="}, "||||", true},
      {{"/bibtex="}, "||||", true},
      {{"/group="}, "||||", true},
      {{"/styles=unsrt"}, "||||", true},
      {{"/Style=unsrt"}, "||||", true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"in.bib", "out", "/silent"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    std::string captured;
    Console console(&captured);
    const Settings s = ParseCommandLine(args, "q", console).settings;
    std::string shown = s.Style + "|";
    for (const std::string& file : s.BibFiles) shown += file + ",";
    shown += "|" + s.BibtexProgram + "|" + (s.TplNamed ? s.TplFileName : "") + "|" + s.Group;
    EXPECT_EQ(shown, c.shown) << c.options[0];
    EXPECT_EQ(captured, c.unknown ? "Error in parameter " + c.options[0] + "\r\nUnknown key!\r\n" : "") << c.options[0];
  }
}

// Each of the page's options asks for the publication page; an empty
// /title= too (the page then takes its default title).
TEST(CommandLine, PublicationOptions) {
  std::string captured;
  Console console(&captured);
  for (const char* option : {"/search", "/fragment", "/title=", "/title=My papers", "/lang=en"})
    EXPECT_TRUE(ParseCommandLine({"in", "out", "/silent", option}, "q", console).settings.Publication()) << option;
  EXPECT_FALSE(ParseCommandLine({"in", "out", "/silent", "/latex", "/utf8"}, "q", console).settings.Publication());
  const Settings s = ParseCommandLine({"in", "out", "/silent", "/title=A", "/title=B"}, "q", console).settings;
  EXPECT_EQ(s.Title, "B");
}

}  // namespace
}  // namespace quillmark
