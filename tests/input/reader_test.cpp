// The reader's keys: the header line of an entry with "\bibitem{" and then
// every "}" taken out, each by a replacement that searches again from the
// start, compared with the reference replacement on chosen and random
// header lines.
#include "input/reader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "reference/naive_text_rules.h"

namespace quillmark {
namespace {

// The key the reader stores for the entry whose \bibitem line is line.
Text StoredKey(const Text& line) {
  const Text input = "\\begin{thebibliography}{9}\n\\bibitem{first}\nOne.\n" + line + "\nTwo.\n\\end{thebibliography}\n";
  std::string console;
  Run run(Settings{}, Console(&console));
  LineReader reader{std::string_view(input)};
  ReadBibliography(run, reader);
  return Text(run.table[2].Key);
}

Text ExpectedKey(const Text& line) {
  const Text header = line.substr(line.find("\\bibitem"));
  return reference::ReplaceAll(reference::ReplaceAll(header, "\\bibitem{", ""), "}", "");
}

TEST(ReaderKeys, AsTheReplacementsMakeThem) {
  const std::vector<Text> lines = {
      "\\bibitem{Knuth:1984}",
      "\\bibitem{a}b}c}",
      "\\bibitem{}",
      "\\bibitem{k} and text after it",
      "see \\bibitem{k}",
      "\\bibitem[Knu84]{knuth}",
      "\\bibitem{\\bibitem{x}}",
      "\\bibitem{\\bibi\\bibitem{tem{x}",
      "\\bibitem{a\\b}",
      "\\bibitem",
  };
  for (const Text& line : lines) EXPECT_EQ(StoredKey(line), ExpectedKey(line)) << line;
}

TEST(ReaderKeys, RandomHeaderLines) {
  const std::vector<Text> pieces = {"\\bibitem{", "\\bibi", "tem{", "}", "{", "\\", "a", "b:1", " ", "[L]"};
  std::mt19937_64 rng(14);
  for (int round = 0; round < 2000; ++round) {
    Text line = rng() % 2 == 0 ? "\\bibitem{" : "\\bibitem";
    for (std::size_t n = rng() % 8; n > 0; --n) line += pieces[rng() % pieces.size()];
    ASSERT_EQ(StoredKey(line), ExpectedKey(line)) << line;
  }
}

}  // namespace
}  // namespace quillmark
