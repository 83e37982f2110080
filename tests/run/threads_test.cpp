// A large bibliography is read, converted and written on several threads;
// the page and the console must be the bytes of one thread, which reads,
// converts and writes each entry after the one before. The inputs
// are random, large enough for several batches, and made to reach the
// places where what one entry shows depends on those before it: the file's
// expansion allowance, the marks' allowance, the order unknown commands and
// missing keys are first met, a work's first citation in author-year styles.
// Each is large enough to be shared among threads, a good many batches.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/workers.h"
#include "run/conversion_run.h"

namespace quillmark {
namespace {

constexpr std::string_view kTemplate = "<html>\n<body>\n";

class Maker {
 public:
  explicit Maker(unsigned seed) : rng_(seed) {}
  std::size_t Below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
  std::string Word() {
    static const char* const kWords[] = {"data", "graphs", "learning", "\\cyra\\cyrb", "\\CYRV\\cyro", "theory",
                                         "--", "$x^{2}$", "\\emph{new}", "``q''", "5\\%", "{\\it it}"};
    return kWords[Below(std::size(kWords))];
  }
  std::string Words(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += (i ? " " : "") + Word();
    return out;
  }
  // A key of one of count entries, or now and then one that is no entry's.
  std::string Cited(std::size_t count) {
    return Chance(0.05) ? "nokey" + std::to_string(Below(1000)) : "k" + std::to_string(Below(count));
  }

 private:
  std::mt19937 rng_;
};

// Entries of the default mode's kind (GOST \BibAuthor entries), with
// sections, annotations and citations.
std::string Gost(unsigned seed, std::size_t count) {
  Maker m(seed);
  std::string out = "\\begin{thebibliography}{99}\n";
  for (std::size_t i = 0; i < count; ++i) {
    if (i % 1100 == 0) out += "\\BibSection{s" + std::to_string(i) + "}{Part " + m.Words(2) + "}\n";
    out += "\\bibitem{k" + std::to_string(i) + "}\n\\BibAuthor{" + m.Words(2) + "~A.}\n\\newblock \\BibTitle{" +
           m.Words(3 + m.Below(6)) + "}. --- 1990.";
    if (m.Chance(0.3)) out += " \\BibUrl{http://example.org/" + std::to_string(i) + "/}.";
    if (m.Chance(0.3)) out += "\n\\BibAnnote{" + m.Words(8) + " \\cite{" + m.Cited(count) + "}}";
    if (m.Chance(0.3)) out += " See \\cite{" + m.Cited(count) + ", " + m.Cited(count) + "}.";
    out += "\n\n";
  }
  return out + "\\end{thebibliography}\n";
}

// Entries whose definitions expand far past the file's allowance partway,
// with commands no table knows, first met all through the file.
std::string Expanding(unsigned seed, std::size_t count) {
  Maker m(seed);
  std::string out = "\\begin{thebibliography}{99}\n\\def\\longtext#1{" + std::string(3000, 'x') + "#1#1}\n";
  for (std::size_t i = 0; i < count; ++i) {
    out += "\\bibitem{k" + std::to_string(i) + "} " + m.Words(10);
    if (m.Chance(0.2)) out += " \\longtext{" + m.Words(2) + "}";
    if (m.Chance(0.2)) out += " \\unknown" + std::to_string(m.Below(3000)) + "{a}";
    out += " \\cite{" + m.Cited(count) + "}\n";
  }
  return out + "\\end{thebibliography}\n";
}

// Labelled entries, some labels long and cited often, so that the marks
// citations show run past their allowance partway.
std::string Labelled(unsigned seed, std::size_t count) {
  Maker m(seed);
  std::string out = "\\begin{thebibliography}{Knu81}\n";
  for (std::size_t i = 0; i < count; ++i) {
    const std::string label = i % 100 == 7 ? std::string(20000, 'L') : "Knu" + std::to_string(i);
    out += "\\bibitem[" + label + "]{k" + std::to_string(i) + "} " + m.Words(24);
    // The first rows, which one thread makes, cite a long label more than
    // a thread's share of the allowance covers and less than all of it.
    for (std::size_t c = 0; i < 16 && c < 6; ++c) out += " \\cite{k7}";
    const std::size_t cites = m.Below(4);
    for (std::size_t c = 0; c < cites; ++c)
      out += " \\cite{k" + std::to_string(m.Chance(0.5) ? (m.Below(count / 100) * 100 + 7) % count : m.Below(count)) + "}";
    out += "\n";
  }
  return out + "\\end{thebibliography}\n";
}

// Author-year entries: natbib's, and harvard's, whose first citation of a
// work shows its full author list.
std::string AuthorYear(unsigned seed, std::size_t count, bool harvard) {
  Maker m(seed);
  std::string out = "\\begin{thebibliography}{99}\n";
  for (std::size_t i = 0; i < count; ++i) {
    const std::string year = std::to_string(1950 + m.Below(70));
    const std::string key = "k" + std::to_string(i);
    out += harvard ? "\\harvarditem[Knuth et al.]{Knuth, Ann and Bob}{" + year + "}{" + key + "} "
                   : "\\bibitem[Knuth et~al.(" + year + ")Knuth, Ann, and Bob]{" + key + "} ";
    out += m.Words(8) + (harvard ? " \\citeasnoun{" : " \\citet{") + m.Cited(count) + "} \\cite{" + m.Cited(count) +
           ", " + m.Cited(count) + "}\n";
  }
  return out + "\\end{thebibliography}\n";
}

struct Case {
  const char* name;
  std::string input;
  std::vector<std::vector<std::string>> options;
};

TEST(Threads, ThePageAndConsoleOfOneThread) {
  const std::vector<Case> cases = {
      {"gost", Gost(1, 14000),
       {{}, {"/annonly"}, {"/excanno"}, {"/utf8"}, {"/debug"}, {"/latex"}, {"/latex", "/annonly"}, {"/json"}}},
      {"expanding", Expanding(2, 24000), {{"/latex"}, {"/latex", "/debug"}}},
      {"labelled", Labelled(3, 9000), {{"/latex"}, {"/latex", "/utf8"}}},
      {"natbib", AuthorYear(4, 18000, false), {{"/latex"}}},
      {"harvard", AuthorYear(5, 18000, true), {{"/latex"}}},
  };
  for (const Case& c : cases) {
    // Smaller inputs stay on one thread.
    ASSERT_GE(c.input.size(), Batch::kSharedInputBytes) << c.name;
    for (const std::vector<std::string>& options : c.options) {
      std::string named = c.name;
      for (const std::string& option : options) named += " " + option;
      SCOPED_TRACE(named);
      const MemoryRun one = ConvertInMemory(c.input, kTemplate, options, 1);
      const MemoryRun many = ConvertInMemory(c.input, kTemplate, options, 4);
      ASSERT_FALSE(one.page.empty());
      EXPECT_TRUE(one.page == many.page);
      EXPECT_TRUE(one.console == many.console);
      EXPECT_EQ(one.notes, many.notes);
    }
  }
}

// The places the inputs were made to reach are reached.
TEST(Threads, TheInputsReachTheAllowances) {
  const MemoryRun expanding = ConvertInMemory(Expanding(2, 24000), kTemplate, {"/latex"}, 4);
  EXPECT_NE(expanding.console.find("Definitions expanded too far"), std::string::npos);
  const MemoryRun labelled = ConvertInMemory(Labelled(3, 9000), kTemplate, {"/latex"}, 4);
  // Past the allowance a long label's citations show its number instead.
  const std::string mark = ">" + std::string(20000, 'L') + "<";
  EXPECT_NE(labelled.page.find(mark), std::string::npos);
  EXPECT_NE(labelled.page.find("href=\"#108\">108</a>]"), std::string::npos);
}

}  // namespace
}  // namespace quillmark
