// The template: the shipped one built in, and when it stands in for a file.
#include "page/page_template.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <fstream>
#include <sstream>

#include "run/conversion_run.h"
#include "run/run_state.h"

namespace quillmark {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string ReadAll(LineReader& reader) {
  std::string text;
  std::string line;
  while (!reader.AtEnd()) {
    reader.ReadLine(line);
    text += line + "\n";
  }
  return text;
}

TEST(ShippedTemplate, IsTheRepositorysFileWithOneCharsetDeclaration) {
  const std::string file = ReadFile(fs::path(QUILLMARK_SOURCE_DIR) / "html_head.txt");
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(ShippedTemplate(), file);
  const std::string_view tpl = ShippedTemplate();
  const std::size_t first = tpl.find("charset");
  EXPECT_NE(first, std::string_view::npos);
  EXPECT_EQ(tpl.find("charset", first + 1), std::string_view::npos);
  EXPECT_NE(tpl.find("<meta charset=\"windows-1251\">"), std::string_view::npos);
}

// Runs in a folder of its own, as the program runs in the user's.
class OpenTemplateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quillmark-tpl-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    previous_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(previous_);
    fs::remove_all(dir_);
  }
  fs::path dir_;
  fs::path previous_;
};

TEST_F(OpenTemplateTest, TheShippedTemplateStandsInOnlyForTheDefaultNameWhenNothingIsThere) {
  LineReader shipped = OpenTemplate("html_head.txt", false);
  EXPECT_EQ(ReadAll(shipped), ShippedTemplate());

  EXPECT_THROW(OpenTemplate("html_head.txt", true), FileError);  // named with /tpl=
  fs::create_symlink("nowhere.txt", "html_head.txt");            // there, but leading nowhere
  EXPECT_THROW(OpenTemplate("html_head.txt", false), FileError);
  fs::remove("html_head.txt");

  std::ofstream("html_head.txt", std::ios::binary) << "<table>\r\n";
  LineReader own = OpenTemplate("html_head.txt", false);
  EXPECT_EQ(ReadAll(own), "<table>\n");
}

// A template of the limit is read; one byte more is refused, whether the
// size is known beforehand (a file, before a byte is read) or only once it
// has been read (a device).
TEST_F(OpenTemplateTest, AFileLargerThanTheLimitIsRefused) {
  std::ofstream("big.txt").close();
  fs::resize_file("big.txt", kTemplateLimit);  // a hole: zero bytes, one line
  LineReader at_limit = OpenTemplate("big.txt", true);
  std::string line;
  at_limit.ReadLine(line);
  EXPECT_EQ(line.size(), kTemplateLimit);
  fs::resize_file("big.txt", kTemplateLimit + 1);
  try {
    OpenTemplate("big.txt", true);
    FAIL() << "opened";
  } catch (const FileError& error) {
    EXPECT_STREQ(error.what(), "I/O error: cannot use template file 'big.txt': larger than 16 MiB");
  }
}

TEST_F(OpenTemplateTest, AnEndlessOneIsRefusedAfterTheLimit) {
  LineReader tpl = OpenTemplate("/dev/zero", true);
  std::string line;
  try {
    tpl.ReadLine(line);
    FAIL() << "read " << line.size() << " bytes";
  } catch (const FileError& error) {
    EXPECT_STREQ(error.what(), "I/O error: cannot use template file '/dev/zero': larger than 16 MiB");
  }
  EXPECT_LE(line.size(), kTemplateLimit);
}

// The run fails with status 1, and the page of an earlier run stays.
TEST_F(OpenTemplateTest, ARefusedTemplateLeavesTheOldPage) {
  std::ofstream("in.bbl") << "\\bibitem{a}\nx\n\\end{thebibliography}\n";
  std::ofstream("out.htm") << "the page of an earlier run\n";
  EXPECT_EQ(RunQuillmark({"in.bbl", "out.htm", "/tpl=/dev/zero", "/silent"}, "quillmark"), 1);
  EXPECT_EQ(ReadFile("out.htm"), "the page of an earlier run\n");
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 2);
}

}  // namespace
}  // namespace quillmark
