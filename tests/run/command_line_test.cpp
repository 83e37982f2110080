// The command line's own texts.
#include "run/command_line.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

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
