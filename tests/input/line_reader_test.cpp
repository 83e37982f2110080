// LineReader over memory and over real files: line ends, the end-of-text
// byte, and lines longer than one read chunk.
#include "input/line_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "run/run_state.h"
#include "base/text_search.h"

namespace {

using Lines = std::vector<std::string>;

// The lines a reader gives until it reports the end of the input.
Lines ReadAll(quillmark::LineReader& reader) {
  Lines lines;
  std::string line;
  while (!reader.AtEnd()) {
    reader.ReadLine(line);
    lines.push_back(line);
  }
  return lines;
}

Lines FromMemory(const std::string& bytes) {
  quillmark::LineReader reader{std::string_view(bytes)};
  return ReadAll(reader);
}

class TempFile {
 public:
  explicit TempFile(const std::string& bytes) {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillmark-lines-XXXXXX").string();
    const int fd = mkstemp(pattern.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    close(fd);
    path_ = pattern;
    std::ofstream(path_, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

Lines FromFile(const std::string& bytes) {
  TempFile file(bytes);
  auto reader = quillmark::LineReader::Open(file.path(), "input file");
  return ReadAll(reader);
}

struct LineCase {
  const char* name;
  std::string bytes;
  Lines lines;
};

const std::vector<LineCase>& Cases() {
  static const std::vector<LineCase> cases = {
      {"empty input", "", {}},
      {"LF", "a\nb\n", {"a", "b"}},
      {"CR LF", "a\r\nb\r\n", {"a", "b"}},
      {"mixed ends", "a\r\nb\nc\r\n", {"a", "b", "c"}},
      {"empty lines", "\n\r\n\n", {"", "", ""}},
      {"last line without end", "a\nb", {"a", "b"}},
      {"lone CR dropped", "a\rb\n", {"ab"}},
      {"CR CR LF", "a\r\r\nb", {"a", "b"}},
      {"lone CR at the very end", "a\r", {"a"}},
      {"only a CR", "\r", {""}},
      {"0x1A at the start",
       "\x1A"
       "a\nb\n",
       {}},
      {"0x1A at a line start",
       "a\n\x1A"
       "b\nc\n",
       {"a"}},
      {"0x1A after an empty line",
       "a\n\n\x1A"
       "b\n",
       {"a", ""}},
      {"0x1A inside a line",
       "ab\x1A"
       "cd\nef\n",
       {"ab", "ef"}},
      {"0x1A inside, rest has CR LF",
       "ab\x1A"
       "c\rd\r\nef",
       {"ab", "ef"}},
      {"0x1A inside the last line",
       "ab\x1A"
       "cd",
       {"ab"}},
      {"two 0x1A inside a line",
       "a\x1A"
       "\x1A"
       "b\nc",
       {"a", "c"}},
      {"NUL bytes kept", std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
      {"high bytes kept", "\xC0\xFF\n", {"\xC0\xFF"}},
  };
  return cases;
}

TEST(LineReader, MemoryAndFileGiveTheSameLines) {
  for (const auto& c : Cases()) {
    EXPECT_EQ(FromMemory(c.bytes), c.lines) << "memory: " << c.name;
    EXPECT_EQ(FromFile(c.bytes), c.lines) << "file: " << c.name;
  }
}

TEST(LineReader, ReadingAtTheEndGivesAnEmptyLine) {
  const std::string bytes =
      "a\n\x1A"
      "b\n";
  quillmark::LineReader reader{std::string_view(bytes)};
  std::string line = "stale";
  reader.ReadLine(line);
  EXPECT_EQ(line, "a");
  EXPECT_TRUE(reader.AtEnd());
  reader.ReadLine(line);
  EXPECT_EQ(line, "");
  EXPECT_TRUE(reader.AtEnd());

  quillmark::LineReader empty{std::string_view()};
  line = "stale";
  empty.ReadLine(line);
  EXPECT_EQ(line, "");
  EXPECT_TRUE(empty.AtEnd());
}

// The file reader works in 64 KiB chunks; lines and line ends that straddle
// a chunk boundary must come out whole.
TEST(LineReader, LinesAcrossChunkBoundaries) {
  constexpr std::size_t kChunk = 1 << 16;
  const std::string longest(3 * kChunk + 17, 'x');
  const std::string before_cr(kChunk - 1, 'y');   // its CR ends chunk one, the LF starts chunk two
  const std::string before_eot(kChunk - 1, 'z');  // its LF ends chunk one, 0x1A starts chunk two

  EXPECT_EQ(FromFile(longest + "\nb\n"), (Lines{longest, "b"}));
  EXPECT_EQ(FromFile(longest), Lines{longest});
  EXPECT_EQ(FromFile(before_cr + "\r\nb"), (Lines{before_cr, "b"}));
  EXPECT_EQ(FromFile(before_eot + "\n\x1A"
                                  "after\n"),
            Lines{before_eot});
  // 0x1A inside a line: the skipped rest runs over more than one chunk.
  EXPECT_EQ(FromFile("a\x1A" + longest + "\nb\n"), (Lines{"a", "b"}));
  EXPECT_EQ(FromMemory(longest + "\r\nb"), (Lines{longest, "b"}));
}

// The line rules read byte by byte: a LF ends a line, a CR is dropped, 0x1A
// at the start of a line ends the input and inside a line ends the line,
// whose rest up to its LF is skipped.
Lines NaiveLines(const std::string& bytes) {
  Lines lines;
  std::size_t i = 0;
  while (i < bytes.size() && bytes[i] != '\x1A') {
    std::string line;
    while (i < bytes.size()) {
      const char c = bytes[i];
      if (c == '\n') {
        ++i;
        break;
      }
      if (c == '\x1A') {
        const std::size_t lf = bytes.find('\n', i);
        i = lf == std::string::npos ? bytes.size() : lf + 1;
        break;
      }
      if (c != '\r') line += c;
      ++i;
    }
    lines.push_back(line);
  }
  return lines;
}

// Lines of every length, so that line ends fall anywhere within the blocks
// the reader compares at a time.
TEST(LineReader, RandomLinesMatchTheByteRules) {
  std::mt19937_64 rng(20261222);
  for (int round = 0; round < 3000; ++round) {
    std::string bytes;
    const std::size_t length = rng() % 400;
    while (bytes.size() < length) {
      const unsigned pick = static_cast<unsigned>(rng() % 100);
      if (pick < 3) {
        bytes += '\x1A';
      } else if (pick < 9) {
        bytes += '\r';
      } else if (pick < 15) {
        bytes += '\n';
      } else {
        bytes.append(rng() % 80, 'a');
      }
    }
    ASSERT_EQ(FromMemory(bytes), NaiveLines(bytes)) << "round " << round;
    if (round % 100 == 0) {
      ASSERT_EQ(FromFile(bytes), NaiveLines(bytes)) << "round " << round;
    }
  }
}

// The reader's gathering, line by line: every line after a LF, through the
// first line that holds the pattern; then the next gathering.
struct Gathered {
  std::string text;
  std::size_t at;
  bool operator==(const Gathered&) const = default;
};

std::vector<Gathered> NaiveGathers(const std::string& bytes, const std::string& pattern) {
  const Lines lines = NaiveLines(bytes);
  std::vector<Gathered> gathers;
  for (std::size_t i = 0; i < lines.size();) {
    Gathered g{"P", std::string::npos};
    for (; i < lines.size() && g.at == std::string::npos; ++i) {
      g.text += '\n';
      const std::size_t hit = lines[i].find(pattern);
      if (hit != std::string::npos) g.at = g.text.size() + hit;
      g.text += lines[i];
    }
    gathers.push_back(g);
  }
  return gathers;
}

std::vector<Gathered> Gathers(quillmark::LineReader& reader, const quillmark::Finder& pattern) {
  std::vector<Gathered> gathers;
  while (!reader.AtEnd()) {
    Gathered g{"P", 0};
    g.at = reader.AppendLinesThrough(g.text, pattern);
    gathers.push_back(g);
  }
  return gathers;
}

// Random texts of entry-like lines, pieces of the pattern, CR, LF and 0x1A;
// the long ones run over several read chunks of a file. Gathering through a
// pattern and reading all lines at once both match reading line by line.
TEST(LineReader, GatheringThroughAPatternMatchesLineByLine) {
  static constexpr quillmark::Finder kItem("\\bibitem");
  const std::vector<std::string> pieces = {"\\bibitem{k}", "\\bib", "item", "\r",          "\r\n",
                                           "\n",           "\n",    "\x1A", "plain text ", "x"};
  std::mt19937_64 rng(20261223);
  for (int round = 0; round < 2000; ++round) {
    const bool big = round % 50 == 0;
    const std::size_t length = big ? 100000 + rng() % 200000 : rng() % 600;
    std::string bytes;
    bool plain = false;  // a stretch without CR
    while (bytes.size() < length) {
      // The long texts come in stretches of some KiB with and without CR,
      // so that a read chunk may start either way after either.
      if (big && rng() % 512 == 0) plain = !plain;
      const std::string& piece = pieces[rng() % pieces.size()];
      // 0x1A ends the input at a line start, so it stays rare, and out of
      // the long texts, which would hardly ever reach a second chunk.
      if (piece == "\x1A" && (big || rng() % 8 != 0)) continue;
      if (plain && piece.find('\r') != std::string::npos) continue;
      bytes += piece;
    }
    const auto expected = NaiveGathers(bytes, "\\bibitem");
    quillmark::LineReader memory{std::string_view(bytes)};
    ASSERT_EQ(Gathers(memory, kItem), expected) << "memory, round " << round;
    // Reading all of it at once gives the same lines, each followed by a LF.
    std::string all;
    for (const std::string& line : NaiveLines(bytes)) all += line + "\n";
    quillmark::LineReader whole{std::string_view(bytes)};
    ASSERT_EQ(quillmark::ReadAllLines(whole), all) << "memory, round " << round;
    if (big || round % 100 == 1) {
      TempFile file(bytes);
      auto reader = quillmark::LineReader::Open(file.path(), "input file");
      ASSERT_EQ(Gathers(reader, kItem), expected) << "file, round " << round;
      auto again = quillmark::LineReader::Open(file.path(), "input file");
      ASSERT_EQ(quillmark::ReadAllLines(again), all) << "file, round " << round;
    }
  }
}

// Gathering and reading lines take turns, as the reader does at the start.
TEST(LineReader, GatheringAfterSingleLines) {
  static constexpr quillmark::Finder kItem("\\bibitem");
  const std::string bytes = "head\r\n\\bibitem{a}\nA.\n\n\\bibitem{b}\r\nB.\nlast";
  quillmark::LineReader reader{std::string_view(bytes)};
  std::string line;
  reader.ReadLine(line);
  EXPECT_EQ(line, "head");
  reader.ReadLine(line);
  EXPECT_EQ(line, "\\bibitem{a}");
  std::string text;
  EXPECT_EQ(reader.AppendLinesThrough(text, kItem), 5u);
  EXPECT_EQ(text, "\nA.\n\n\\bibitem{b}");
  text.clear();
  EXPECT_EQ(reader.AppendLinesThrough(text, kItem), std::string::npos);
  EXPECT_EQ(text, "\nB.\nlast");
  EXPECT_TRUE(reader.AtEnd());
}

TEST(LineReader, OpenFailures) {
  EXPECT_THROW(quillmark::LineReader::Open("/nonexistent/quillmark/input.bbl", "input file"),
               quillmark::FileError);

  // A directory opens on this platform but cannot be read.
  const std::string dir = std::filesystem::temp_directory_path().string();
  EXPECT_THROW(
      {
        auto reader = quillmark::LineReader::Open(dir, "input file");
        ReadAll(reader);
      },
      quillmark::FileError);
}

}  // namespace
