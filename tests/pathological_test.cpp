// Inputs built to hit the worst case of one rule each: deep or unclosed brace
// nesting, long runs that the rescanning replacements rework, thousands of
// citations, sections or entries, one very long line, nested web addresses.
// Each must complete and give the right page; the checks are cheap (exact
// rows built by hand, counts, sizes). Timing is the benchmark's business.
//
// Also replays every regression file under tests/pathological/: inputs the
// fuzzers once broke the converter with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "../fuzz/fuzz_input.h"
#include "run/conversion_run.h"
#include "latex/latex_entry.h"
#include "input/reader.h"
#include "classic/text_rules.h"

namespace {

using quillmark::ConvertInMemory;
using quillmark::MemoryRun;

constexpr std::string_view kTpl = "<table>";
constexpr std::string_view kPageStart = "<table>\r\n";
constexpr std::string_view kPageEnd = "</html>   \t\r\n";

std::string Repeat(std::string_view unit, std::size_t n) {
  std::string out;
  out.reserve(unit.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

std::size_t Count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (auto p = text.find(what); p != std::string_view::npos; p = text.find(what, p + what.size())) ++n;
  return n;
}

// A bibliography with one entry whose single line is body.
std::string OneEntry(std::string_view body) {
  std::string in = "\\begin{thebibliography}{99}\n\\bibitem{p}\n";
  in += body;
  in += "\n\\end{thebibliography}\n";
  return in;
}

// The page of a one-entry bibliography without sections. The entry text
// arrives as LF + line, and the rule chain turns the LF into a space and puts
// three spaces in front.
std::string OneEntryPage(std::string_view converted_line) {
  std::string page(kPageStart);
  page += "<tr><td>    ";
  page += converted_line;
  page += " </td></tr>\n\r\n";
  page += kPageEnd;
  return page;
}

MemoryRun Convert(std::string_view input, const std::vector<std::string>& options = {}) {
  return ConvertInMemory(input, kTpl, options);
}

// Rows that the writer cannot write in its one pass (a citation, a
// placeholder that forms once the braces are gone) are written step by step
// and leave nothing of the attempt in the page.
TEST(InMemoryPage, RowsWrittenStepByStepLeaveNoTrace) {
  const MemoryRun run = Convert(
      "\\begin{thebibliography}{9}\n\\bibitem{a}\nA \\cite{b}.\n\\bibitem{b}\nB {x} &ex{}SKOBKA.\n"
      "\\bibitem{c}\nC {x}.\n\\end{thebibliography}\n");
  EXPECT_EQ(run.page, std::string(kPageStart) +
                          "<tr><td>    A [<a class=\"ext\" href=\"#2\">2</a>]. </td></tr>\n\r\n"
                          "<tr><td>    B x . </td></tr>\n\r\n"
                          "<tr><td>    C x. </td></tr>\n\r\n" +
                          std::string(kPageEnd));
}

// Single entries whose one line is built from a long run; the expected entry
// text is given exactly.
struct OneLineCase {
  const char* name;
  std::string line;
  std::string converted;
};

// ctest lists a case by its name, not by the bytes of its parameter.
void PrintTo(const OneLineCase& c, std::ostream* out) { *out << c.name; }

class OneLinePathology : public ::testing::TestWithParam<OneLineCase> {};

TEST_P(OneLinePathology, GivesTheExactPage) {
  const OneLineCase& c = GetParam();
  const MemoryRun run = Convert(OneEntry(c.line));
  // Compare sizes first: a mismatch in a multi-megabyte page is unreadable.
  const std::string expected = OneEntryPage(c.converted);
  ASSERT_EQ(run.page.size(), expected.size());
  EXPECT_TRUE(run.page == expected)
      << "first difference at byte "
      << (std::mismatch(run.page.begin(), run.page.end(), expected.begin()).first - run.page.begin());
}

std::vector<OneLineCase> OneLineCases() {
  constexpr std::size_t kNest = 100000;
  return {
      // Every inner group is masked on the way out, so the argument is found
      // whole; the inner braces go at the very end.
      {"NestedBracesInEmph", "\\emph{" + Repeat("{", kNest) + "x" + Repeat("}", kNest) + "}", "<i>x</i>"},
      // No group closes: every level puts a placeholder in front of the rest,
      // and the macro keeps an empty argument.
      {"MillionUnclosedBraces", "\\emph{" + Repeat("{", 1000000) + "x", "<i></i>x"},
      {"ManyTies", Repeat("~", 200000), Repeat("&nbsp;", 200000)},
      // Each "\%" -> "%" brings the backslash before it next to the new "%",
      // so the whole run collapses.
      {"BackslashRunBeforePercent", "a" + Repeat("\\", 100000) + "% b", "a% b"},
      {"BackslashRunOddLength", "a" + Repeat("\\", 100001) + "% b", "a% b"},
      // Three hyphens at a time become em dashes, the remainder an en dash.
      {"LongHyphenRun", Repeat("-", 300002), Repeat("&mdash;", 100000) + "&ndash;"},
      {"FiveMegabyteLine", Repeat("x--y~", 1000000), Repeat("x&ndash;y&nbsp;", 1000000)},
      // The tilde inside an address is parked and comes back; the others
      // become non-breaking spaces.
      {"ManyProtectedTildes", Repeat("/~~", 100000), Repeat("/~&nbsp;", 100000)},
  };
}

INSTANTIATE_TEST_SUITE_P(Pathological, OneLinePathology, ::testing::ValuesIn(OneLineCases()),
                         [](const ::testing::TestParamInfo<OneLineCase>& p) {
                           return std::string(p.param.name);
                         });

TEST(Pathological, TwentyThousandUnknownCitations) {
  constexpr std::size_t kCites = 20000;
  std::string line;
  for (std::size_t i = 0; i < kCites; ++i) line += "\\cite{nokey" + std::to_string(i) + "} ";
  const MemoryRun run = Convert(OneEntry(line));
  EXPECT_EQ(Count(run.page, "<a class=\"ext\" href=\"#X\">X</a>"), kCites);
  EXPECT_EQ(Count(run.console, "[101:0] Error: Book not found: nokey"), kCites);
  EXPECT_NE(run.console.find("Book not found: nokey19999.\r\n"), std::string::npos);
  EXPECT_EQ(Count(run.page, "\\cite"), 0u);
}

TEST(Pathological, OneCitationOfManyKeys) {
  // Entries k0..k4999, the last one citing all of them in one list.
  constexpr int kEntries = 5000;
  std::string in, keys;
  for (int i = 0; i < kEntries; ++i) {
    in += "\\bibitem{k" + std::to_string(i) + "}\nE\n";
    keys += (i ? ", k" : "k") + std::to_string(i);
  }
  in += "\\bibitem{last}\n\\cite{" + keys + "}\n\\end{thebibliography}\n";
  const MemoryRun run = Convert(in);
  EXPECT_EQ(Count(run.console, "Book not found"), 0u);
  EXPECT_NE(run.page.find("[<a class=\"ext\" href=\"#1\">1</a>, <a class=\"ext\" href=\"#2\">2</a>, "),
            std::string::npos);
  EXPECT_NE(run.page.find("<a class=\"ext\" href=\"#5000\">5000</a>]"), std::string::npos);
  EXPECT_EQ(Count(run.page, "<a class=\"ext\" href=\"#"), static_cast<std::size_t>(kEntries));
}

TEST(Pathological, TwentyThousandSectionsOnOnePreambleLine) {
  constexpr int kSections = 20000;
  std::string in;
  for (int i = 0; i < kSections; ++i)
    in += "\\BibSection{s" + std::to_string(i) + "}{T" + std::to_string(i) + "}";
  in += "\n\\bibitem{a}\n\\BibAuthor{A.}\n\\end{thebibliography}\n";
  const MemoryRun run = Convert(in);
  // The first section takes slot 1; every later one is registered behind the
  // first entry's slot and replaces the one before, so only the last shows.
  EXPECT_EQ(Count(run.console, "GENERATED: <T"), static_cast<std::size_t>(kSections));
  EXPECT_EQ(Count(run.page, "<li><a class=\"int\""), 2u);
  EXPECT_NE(run.page.find("<li><a class=\"int\" href=\"#s0\">   T0</a>"), std::string::npos);
  EXPECT_NE(run.page.find("<li><a class=\"int\" href=\"#s19999\">   T19999</a>"), std::string::npos);
  EXPECT_NE(run.page.find("<a name=\"1\" class=\"int\">[1]</a>"), std::string::npos);
  // The preamble line loses its commands; its closing braces are reported.
  EXPECT_NE(run.console.find("HERE2:" + Repeat("}", kSections) + "\r\n"), std::string::npos);
}

TEST(Pathological, TwentyThousandSectionLinesInsideAnEntry) {
  constexpr int kSections = 20000;
  std::string in = "\\bibitem{a}\nA\n\\bibitem{b}\nB\n";
  for (int i = 0; i < kSections; ++i)
    in += "\\BibSection{s" + std::to_string(i) + "}{T" + std::to_string(i) + "}\n";
  in += "\\bibitem{c}\nC \\cite{a,b,c}\n\\end{thebibliography}\n";
  const MemoryRun run = Convert(in);
  EXPECT_EQ(Count(run.console, "GENERATED: <T"), static_cast<std::size_t>(kSections));
  // All of them land in the slot after b, the last one winning.
  EXPECT_EQ(Count(run.page, "<li><a class=\"int\""), 1u);
  EXPECT_NE(run.page.find("<h2><a class=\"int\" name=\"s19999\">   T19999</a></h2>"), std::string::npos);
  EXPECT_NE(run.page.find("[<a class=\"ext\" href=\"#1\">1</a>, <a class=\"ext\" href=\"#2\">2</a>, "
                          "<a class=\"ext\" href=\"#3\">3</a>]"),
            std::string::npos);
  EXPECT_EQ(Count(run.console, "Book not found"), 0u);
}

TEST(Pathological, FiftyThousandEmptyEntries) {
  constexpr std::size_t kItems = 50000;
  std::string in;
  for (std::size_t i = 0; i < kItems; ++i) in += "\\bibitem{k" + std::to_string(i) + "}\n";
  in += "\\end{thebibliography}\n";
  const MemoryRun run = Convert(in);
  std::string expected(kPageStart);
  expected += Repeat("<tr><td>    </td></tr>\n\r\n", kItems);
  expected += kPageEnd;
  ASSERT_EQ(run.page.size(), expected.size());
  EXPECT_TRUE(run.page == expected);
  // Only the first line goes through the preamble loop.
  EXPECT_EQ(Count(run.console, "HERE1:"), 1u);
}

TEST(Pathological, ManyEntriesCitingEachOther) {
  constexpr int kEntries = 20000;
  std::string in;
  for (int i = 0; i < kEntries; ++i) {
    const int next = (i + 1) % kEntries;
    const int far = (i * 7919 + 13) % kEntries;
    in += "\\bibitem{k" + std::to_string(i) + "}\n\\BibAuthor{A" + std::to_string(i) + "} \\cite{k" +
          std::to_string(next) + ", k" + std::to_string(far) + "}\n";
  }
  in += "\\end{thebibliography}\n";
  const MemoryRun run = Convert(in);
  EXPECT_EQ(Count(run.console, "Book not found"), 0u);
  EXPECT_EQ(Count(run.page, "<a class=\"ext\" href=\"#"), 2u * kEntries);
  // The last entry's citations wrap around to the first.
  EXPECT_NE(run.page.find("[<a class=\"ext\" href=\"#1\">1</a>, "), std::string::npos);
  EXPECT_NE(run.page.find("<a name=\"20000\" class=\"int\">[20000]</a>"), std::string::npos);
}

TEST(Pathological, NestedWebAddressesStayBounded) {
  // Ten nested addresses: every level copies the address below it, inner
  // links included, into its link target, doubling the text per level. The
  // copies are capped, so the page stays within a small multiple of the
  // input while every level still gets its block.
  const std::string unit = Repeat("\\BibUrl{h/", 10) + "x" + Repeat("}", 10);
  for (const std::size_t copies : {std::size_t{1}, std::size_t{2000}}) {
    SCOPED_TRACE(copies);
    std::string line;
    for (std::size_t i = 0; i < copies; ++i) line += unit + " ";
    const std::string in = OneEntry(line);
    const MemoryRun run = Convert(in);
    EXPECT_EQ(run.page.substr(0, kPageStart.size()), kPageStart);
    EXPECT_EQ(run.page.substr(run.page.size() - kPageEnd.size()), kPageEnd);
    EXPECT_GE(Count(run.page, "<div class=\"biburl\">"), 10 * copies);
    EXPECT_LE(run.page.size(), 20 * in.size() + 3 * quillmark::LinkTargetAllowance);
  }
}

// Sections by the thousand, half of them with a label another one has: every
// id is made once, and the ids taken are found however many there are.
TEST(Pathological, ManyLatexSectionsGetDistinctIds) {
  std::string in = "\\begin{thebibliography}{1}\n\\bibitem{a}\nA.\n";
  constexpr int kSections = 5000;
  for (int i = 0; i < kSections; ++i) in += "\\BibSection{s" + std::to_string(i % (kSections / 2)) + "}{T}\n";
  in += "\\end{thebibliography}\n";
  const MemoryRun run = Convert(in, {"/latex"});
  std::vector<std::string> ids;
  for (std::size_t at = run.page.find("<h2 id=\""); at != std::string::npos;
       at = run.page.find("<h2 id=\"", at + 1)) {
    const std::size_t start = at + 8;
    ids.push_back(run.page.substr(start, run.page.find('"', start) - start));
  }
  ASSERT_EQ(ids.size(), std::size_t{kSections});
  EXPECT_EQ(ids[kSections / 2], "s0-" + std::to_string(kSections / 2 + 2));
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
}

// Inputs that once made a /latex page grow far beyond their own size: each
// page stays within its input plus the fixed allowances, and says so on the
// console where a text was left unexpanded.
struct LatexBomb {
  const char* name;
  std::string input;
  const char* console;  // a line the console must hold
};

void PrintTo(const LatexBomb& c, std::ostream* out) { *out << c.name; }

class LatexBombs : public ::testing::TestWithParam<LatexBomb> {};

TEST_P(LatexBombs, PageStaysWithinTheAllowances) {
  const LatexBomb& c = GetParam();
  const MemoryRun run = Convert(c.input, {"/latex"});
  EXPECT_EQ(run.page.substr(run.page.size() - 9), "</html>\r\n");
  EXPECT_LE(run.page.size(), 3 * c.input.size() + quillmark::latex::kFileExpansionAllowance +
                                 quillmark::kCitedMarksAllowance + 4096);
  EXPECT_NE(run.console.find(c.console), std::string::npos) << run.console.substr(0, 2000);
  // The JSON document holds each entry's text twice (as HTML and as plain
  // text), and its citations' marks once more in each.
  const MemoryRun json = Convert(c.input, {"/latex", "/json"});
  EXPECT_LE(json.page.size(), 8 * (c.input.size() + quillmark::latex::kFileExpansionAllowance +
                                   quillmark::kCitedMarksAllowance) + 4096);
}

std::vector<LatexBomb> LatexBombCases() {
  std::string many_items = "\\def\\g{" + Repeat("expanded ", 7000) + "}\n\\begin{thebibliography}{9}\n";
  for (int i = 0; i < 2000; ++i) many_items += "\\bibitem{k" + std::to_string(i) + "}\n\\g\n";
  return {
      // Every citation copied the whole label.
      {"LongLabelCitedOften",
       "\\bibitem[" + Repeat("Label word ", 20000) + "]{a}\nA.\n\\bibitem{b}\n" +
           Repeat("\\cite{a,a,a} ", 2000) + "\n\\end{thebibliography}\n",
       "--Work complete."},
      // The expansion, thousands of times the argument, was made before it was weighed.
      {"ArgumentUsedThousandsOfTimes",
       "\\def\\f#1{" + Repeat("#1", 4000) + "}\n\\bibitem{p}\n\\f{" + Repeat("argument ", 20000) + "}\n",
       "[104:0] Warning: Definitions expanded too far in 1 text; the rest of each left unexpanded."},
      // Each entry kept within its own allowance; together they took a thousand times the input.
      {"ManyEntriesEachExpandingFar", many_items, "[104:0] Warning: Definitions expanded too far in "},
  };
}

INSTANTIATE_TEST_SUITE_P(Pathological, LatexBombs, ::testing::ValuesIn(LatexBombCases()),
                         [](const ::testing::TestParamInfo<LatexBomb>& p) {
                           return std::string(p.param.name);
                         });

// A citation shows its entry's mark while the marks copied so far leave room;
// then its number.
TEST(Pathological, CitationsShowNumbersOnceTheMarksFillTheirAllowance) {
  const std::string label = Repeat("L", 100000);
  const std::string in = "\\bibitem[" + label + "]{a}\nA.\n\\bibitem{b}\n" + Repeat("\\cite{a} ", 30) +
                         "\n\\end{thebibliography}\n";
  const MemoryRun run = Convert(in, {"/latex"});
  const std::size_t shown = (in.size() + quillmark::kCitedMarksAllowance) / label.size();
  EXPECT_EQ(Count(run.page, "<a class=\"ext\" href=\"#1\">" + label + "</a>"), shown);
  EXPECT_EQ(Count(run.page, "<a class=\"ext\" href=\"#1\">1</a>"), 30 - shown);
}

// Unknown commands by the hundred thousand are counted apart, and the console
// names the first hundred.
TEST(Pathological, UnknownCommandsListedUpToAHundred) {
  for (const int distinct : {100, 101, 100000}) {
    SCOPED_TRACE(distinct);
    std::string line;
    // Command names are letters: i written in base 26.
    const auto name = [](int i) {
      std::string letters = "\\zq";
      for (int k = 0; k < 4; ++k, i /= 26) letters.push_back(static_cast<char>('a' + i % 26));
      return letters;
    };
    for (int i = 0; i < distinct; ++i) line += name(i) + " " + name(0) + " ";
    const MemoryRun run = Convert(OneEntry(line), {"/latex"});
    EXPECT_EQ(Count(run.console, "[103:0] Warning: LaTeX command not translated: "), 100u);
    EXPECT_NE(run.console.find("[103:0] Warning: LaTeX command not translated: \\zqaaaa (" +
                               std::to_string(distinct + 1) + " times).\r\n"),
              std::string::npos);
    const std::string more = distinct == 100 ? ""
                             : distinct == 101
                                 ? "[103:0] Warning: ... and 1 more LaTeX command not translated.\r\n"
                                 : "[103:0] Warning: ... and 99900 more LaTeX commands not translated.\r\n";
    EXPECT_EQ(Count(run.console, "[103:0] Warning: ... and "), more.empty() ? 0u : 1u);
    if (!more.empty()) {
      EXPECT_NE(run.console.find(more), std::string::npos);
    }
  }
}

// The markup check that the fuzz targets and the regression files apply to
// /latex pages.
TEST(Pathological, MarkupFaultsAreFound) {
  using quillmark::fuzzing::MarkupFault;
  EXPECT_EQ(MarkupFault("<tr><td><a id=\"1\" class=\"int\">[1]</a> a&amp;b&#246;<br><!--x - y--></td></tr>"),
            "");
  EXPECT_EQ(MarkupFault("<i>a"), "<i> left open");
  EXPECT_EQ(MarkupFault("<i><b>a</i></b>"), "</i> closes no open <i>");
  EXPECT_EQ(MarkupFault("a > b"), "a bare >");
  EXPECT_EQ(MarkupFault("a & b"), "an & that starts no reference");
  EXPECT_EQ(MarkupFault("<box>"), "an unknown element <box>");
  EXPECT_EQ(MarkupFault("<!--a--b-->"), "-- inside a comment");
  EXPECT_EQ(MarkupFault("<a class=\"ext\" href=\"http://y\">see <a class=\"ext\" href=\"#1\">1</a></a>"),
            "an <a> inside an <a>");
  EXPECT_EQ(MarkupFault("<a id=\"1\" class=\"int\">[<a class=\"ext\" href=\"http://x\">x</a>]</a>"),
            "an <a> inside an <a>");
  EXPECT_EQ(MarkupFault("<a class=\"ext\" href=\" JaVa&#115;cript:x\">x</a>"),
            "an href with the scheme 'javascript:'");
  EXPECT_EQ(MarkupFault("<a class=\"ext\" href=\"CTAN:info\">x</a>"), "an href with the scheme 'ctan:'");
  EXPECT_EQ(MarkupFault("<a href=\"papers/x.pdf\">p</a> <a href=\"MAILTO:a@b\">m</a> <a href=\"#2\">2</a> "
                        "<a href=\"j%41va:x\">r</a>"),
            "");
}

TEST(Pathological, RegressionFilesComplete) {
  // Files named *.conv are inputs of the whole-conversion fuzzer, *.entry
  // inputs of the entry fuzzer (their first byte picks the options).
  const std::filesystem::path dir = std::filesystem::path(QUILLMARK_SOURCE_DIR) / "tests" / "pathological";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no regression files";
  for (const auto& file : std::filesystem::directory_iterator(dir)) {
    const auto ext = file.path().extension();
    if (ext != ".conv" && ext != ".entry") continue;
    SCOPED_TRACE(file.path().filename().string());
    std::ifstream in(file.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (ext == ".conv") {
      const MemoryRun run = quillmark::fuzzing::RunConversionInput(bytes);
      EXPECT_EQ(quillmark::fuzzing::ConversionFault(bytes, run), "");
    } else {
      std::string console;
      const std::string text = quillmark::fuzzing::RunEntryInput(bytes, &console);
      EXPECT_EQ(quillmark::fuzzing::EntryFault(bytes, text), "");
    }
  }
}

}  // namespace
