// The page file: replaced only when complete, links followed, special files
// written directly.
#include "page/page_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "run/run_state.h"

namespace quillmark {
namespace {

namespace fs = std::filesystem;

class PageFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quillmark-page-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  static void Write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  std::size_t FilesInDir() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }

  fs::path dir_;
};

TEST_F(PageFileTest, TheOldPageStaysUntilTheNewOneIsCommitted) {
  const fs::path out = dir_ / "out.htm";
  Write(out, "old page");
  ::chmod(out.c_str(), 0640);
  {
    PageFile page(out.string());
    page.Write("new ");
    EXPECT_EQ(Read(out), "old page");
    page.Write("page");
    page.Commit();
  }
  EXPECT_EQ(Read(out), "new page");
  EXPECT_EQ(FilesInDir(), 1u);  // no temporary file left
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);  // the replaced file's mode is kept
}

// Something else put in the page's place while it is written is not
// replaced, nor moved away: the page fails and what is there stays.
TEST_F(PageFileTest, AFolderPutInThePagesPlaceMeanwhileStays) {
  const fs::path out = dir_ / "out.htm";
  Write(out, "old page");
  {
    PageFile page(out.string());
    page.Write("new page");
    fs::remove(out);
    fs::create_directory(out);
    Write(out / "inside", "kept");
    EXPECT_THROW(page.Commit(), FileError);
  }
  EXPECT_TRUE(fs::is_directory(out));
  EXPECT_EQ(Read(out / "inside"), "kept");
  EXPECT_EQ(FilesInDir(), 1u);  // no temporary file left, nothing moved beside it
}

TEST_F(PageFileTest, AnAbandonedPageLeavesNothingBehind) {
  const fs::path out = dir_ / "out.htm";
  Write(out, "old page");
  {
    PageFile page(out.string());
    page.Write("half a page");
  }  // a failure elsewhere: never committed
  EXPECT_EQ(Read(out), "old page");
  EXPECT_EQ(FilesInDir(), 1u);
}

TEST_F(PageFileTest, ALinkKeepsPointingAtTheReplacedFile) {
  const fs::path real = dir_ / "real.htm";
  const fs::path link = dir_ / "link.htm";
  Write(real, "old");
  fs::create_symlink("real.htm", link);
  {
    PageFile page(link.string());
    page.Write("new");
    page.Commit();
  }
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(Read(real), "new");
  // A link to a file that does not exist yet creates that file.
  const fs::path dangling = dir_ / "dangling.htm";
  fs::create_symlink("later.htm", dangling);
  {
    PageFile page(dangling.string());
    page.Write("made");
    page.Commit();
  }
  EXPECT_EQ(Read(dir_ / "later.htm"), "made");
}

TEST_F(PageFileTest, ASpecialFileIsWrittenDirectly) {
  PageFile page("/dev/null");
  page.Write("gone");
  page.Commit();
  SUCCEED();
}

// The run's own files are never replaced, under whatever name the output
// reaches them; a file of the same content elsewhere is no such file.
TEST_F(PageFileTest, TheInputAndTemplateAreRefusedByIdentity) {
  const fs::path input = dir_ / "refs.bbl";
  const fs::path tpl = dir_ / "head.txt";
  Write(input, "bibliography");
  Write(tpl, "bibliography");
  fs::create_hard_link(input, dir_ / "hard.bbl");
  fs::create_symlink("refs.bbl", dir_ / "soft.htm");
  const std::vector<KeptFile> kept = {{input.string(), "input"}, {tpl.string(), "template"}};
  const struct {
    std::string output;
    std::string reason;
  } cases[] = {
      {input.string(), "it is the input file"},
      {(dir_ / "hard.bbl").string(), "it is the input file"},
      {(dir_ / "soft.htm").string(), "it is the input file"},
      {(dir_ / "." / "refs.bbl").string(), "it is the input file"},
      {tpl.string(), "it is the template file"},
  };
  for (const auto& c : cases) {
    try {
      PageFile page(c.output, kept);
      ADD_FAILURE() << "accepted " << c.output;
    } catch (const FileError& error) {
      EXPECT_EQ(std::string(error.what()),
                "I/O error: cannot create output file '" + c.output + "': " + c.reason);
    }
  }
  EXPECT_EQ(Read(input), "bibliography");
  EXPECT_EQ(Read(tpl), "bibliography");
  EXPECT_EQ(FilesInDir(), 4u);

  const fs::path copy = dir_ / "copy.bbl";
  Write(copy, "bibliography");
  PageFile page(copy.string(), kept);
  page.Write("page");
  page.Commit();
  EXPECT_EQ(Read(copy), "page");
}

TEST_F(PageFileTest, AFileTheUserMayNotWriteStaysAsItIs) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write any file (the command-line case runs as nobody)";
  const fs::path out = dir_ / "out.htm";
  Write(out, "old page");
  ::chmod(out.c_str(), 0444);
  EXPECT_THROW(PageFile page(out.string()), FileError);
  EXPECT_EQ(Read(out), "old page");
  EXPECT_EQ(FilesInDir(), 1u);
}

// Through the folder of open descriptors the page goes to the descriptor
// itself: into a pipe, and at the end of a file opened for appending (which
// renaming a new file over it would have lost).
TEST_F(PageFileTest, AnOwnDescriptorIsWrittenThroughItself) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  {
    PageFile page("/dev/fd/" + std::to_string(ends[1]));
    page.Write("into the pipe");
    page.Commit();
  }
  ::close(ends[1]);  // the page closed only its own copy: this is the last writer
  char got[64] = {};
  EXPECT_EQ(::read(ends[0], got, sizeof got), 13);
  EXPECT_STREQ(got, "into the pipe");
  ::close(ends[0]);

  const fs::path log = dir_ / "log.txt";
  Write(log, "earlier lines\n");
  const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  EXPECT_THROW(PageFile("/proc/self/fd/" + std::to_string(fd), {{log.string(), "input"}}), FileError);
  {
    PageFile page("/proc/self/fd/" + std::to_string(fd));
    page.Write("the page");
    page.Commit();
  }
  EXPECT_EQ(::write(fd, "!", 1), 1);  // still open
  ::close(fd);
  EXPECT_EQ(Read(log), "earlier lines\nthe page!");
  EXPECT_EQ(FilesInDir(), 1u);
}

TEST_F(PageFileTest, FailuresNameTheFileAndTheReason) {
  try {
    PageFile page((dir_ / "missing" / "out.htm").string());
    FAIL() << "created a page in a missing folder";
  } catch (const FileError& error) {
    EXPECT_EQ(std::string(error.what()), "I/O error: cannot create output file '" +
                                             (dir_ / "missing" / "out.htm").string() +
                                             "': No such file or directory");
  }
  try {
    PageFile page(dir_.string());
    FAIL() << "replaced a folder";
  } catch (const FileError& error) {
    EXPECT_NE(std::string(error.what()).find("Is a directory"), std::string::npos);
  }
  try {
    PageFile page("/dev/full");
    page.Write(std::string(1 << 16, 'x'));
    page.Commit();
    FAIL() << "a full device took the page";
  } catch (const FileError& error) {
    EXPECT_EQ(std::string(error.what()),
              "I/O error: cannot write output file '/dev/full': No space left on device");
  }
  EXPECT_EQ(FilesInDir(), 0u);

  // A loop of links is reported, and none of its links is replaced.
  fs::create_symlink("loop2", dir_ / "loop1");
  fs::create_symlink("loop1", dir_ / "loop2");
  EXPECT_THROW(PageFile((dir_ / "loop1").string()), FileError);
  EXPECT_TRUE(fs::is_symlink(dir_ / "loop1"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "loop2"));
  EXPECT_EQ(FilesInDir(), 2u);
}

}  // namespace
}  // namespace quillmark
