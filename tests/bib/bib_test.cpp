// From a .bib to the page: the database reading (btparse behind it), and
// the real program running BibTeX, compared with BibTeX's own .bbl read with
// /latex. The runs that need TeX Live skip themselves where it is missing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bib/bib_database.h"
#include "bib/bib_run.h"
#include "bib/bibtex_process.h"

namespace quillmark::bib {
namespace {

namespace fs = std::filesystem;

// Bytes come back unchanged. A file that cannot be opened gives an empty string, the same as an
// empty file, so tests that care about the difference check fs::exists or the exit status as well.
std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Binary mode keeps NUL bytes and line ends as given. The stream closes on return, so a program
// started afterwards sees the whole text.
void Spill(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Inside single quotes the shell takes everything literally except the single quote itself.
std::string Quote(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    // Close the quotes, add an escaped quote, open them again: it's becomes 'it'\''s'.
    if (c == '\'') quoted += "'\\''";
    else quoted += c;
  }
  return quoted + "'";
}

// Where a program is on PATH, or empty.
std::string Which(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    // An empty element of PATH stands for the current folder.
    const fs::path candidate = fs::path(dir.empty() ? "." : dir) / program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return "";
}

// What kpsewhich finds for a TeX Live file, or empty.
std::string Kpse(const std::string& name) {
  // Without kpsewhich every lookup gives the empty string, which callers treat as "not installed"
  // and skip on.
  if (Which("kpsewhich").empty()) return "";
  std::FILE* pipe = popen(("kpsewhich " + Quote(name) + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return "";
  char buffer[4096];
  std::string found;
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) found += buffer;
  // The output has been read to its end before this, so closing does not cut kpsewhich off. Its
  // line end is then dropped, since it would otherwise become part of the file name.
  pclose(pipe);
  while (!found.empty() && (found.back() == '\n' || found.back() == '\r')) found.pop_back();
  return found;
}

// The outcome of one run. A status of -1 means that no exit code was obtained.
struct Ran {
  int status = -1;
  std::string out, err;
};

// A folder of the test's own, removed at the end.
class Scratch {
 public:
  Scratch() {
    // mkdtemp overwrites the six X's in place, so the pattern has to be a writable string, not a
    // temporary path's c_str().
    std::string pattern = (fs::temp_directory_path() / "quillmark-bibtest-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~Scratch() {
    // The overload with an error code does not report a failed removal by throwing, which would
    // end the process from a destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Runs the program in dir with a shell line's environment settings in front.
Ran RunIn(const fs::path& dir, const std::vector<std::string>& args, const std::string& env = "") {
  // The env text goes in unquoted, because the shell must see it as assignments; callers quote the
  // values themselves. The assignments hold for the program alone, so even PATH=/nonexistent does
  // not disturb the shell around it. Relative names in args are resolved in dir.
  std::string command = "cd " + Quote(dir.string()) + " && " + env + " " + Quote(QUILLMARK_EXE);
  for (const std::string& arg : args) command += " " + Quote(arg);
  command += " >stdout.txt 2>stderr.txt </dev/null";
  Ran ran;
  const int status = std::system(command.c_str());
  // This is the shell's status: the program's own exit code, or 128 plus the signal number when a
  // signal ended the program. The -1 is left for a shell that did not exit normally or could not
  // be started.
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  ran.out = Slurp(dir / "stdout.txt");
  ran.err = Slurp(dir / "stderr.txt");
  return ran;
}

// Temporary folders of the program's own left in dir.
std::vector<std::string> LeftFolders(const fs::path& dir) {
  // Finds something only when the caller pointed the program's TMPDIR at dir. A Scratch folder's
  // own name starts with "quillmark-bibtest-", which the prefix with its final hyphen does not
  // match.
  std::vector<std::string> left;
  for (const auto& item : fs::directory_iterator(dir))
    if (item.path().filename().string().rfind("quillmark-bib-", 0) == 0) left.push_back(item.path().string());
  return left;
}

const std::string kTemplate = std::string(QUILLMARK_SOURCE_DIR) + "/html_head.txt";

// The search moves on by one byte after each hit, so overlapping hits count too: "aa" is in "aaa"
// twice.
std::size_t Count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// ------------------------------------------------------------ the reading

TEST(BibDatabase, FieldsMacrosCrossrefNamesAndSource) {
  const std::string text =
      "% a comment line\n"
      "@string{ams = \"American Mathematical Society\"}\n"
      "@Book{whole,\n  title = {The {Whole} Book}, publisher = ams # \", Providence\",\n  year = 1999}\n"
      "@InBook{part, author = {Jean de la Fontaine and Knuth, Jr., Donald E.},\n"
      "  chapter = 3, month = jan, crossref = {Whole}}\n";
  const Database db = ReadDatabase({Source{"refs.bib", text}});
  // The comment line and the @string take part in the reading but are not entries.
  ASSERT_EQ(db.entries.size(), 2u);
  const Entry& whole = db.entries[0];
  EXPECT_EQ(whole.type, "book");
  EXPECT_EQ(whole.key, "whole");
  EXPECT_EQ(whole.line, 3);
  ASSERT_NE(whole.FieldValue("publisher"), nullptr);
  // The macro is replaced by its text and joined with the string after the #.
  EXPECT_EQ(*whole.FieldValue("publisher"), "American Mathematical Society, Providence");
  EXPECT_EQ(*whole.FieldValue("title"), "The {Whole} Book");
  EXPECT_EQ(*whole.FieldValue("year"), "1999");
  // The source keeps the spelling of the file, "@Book", while the type above is in lower case.
  EXPECT_EQ(whole.source.substr(0, 12), "@Book{whole,");
  EXPECT_EQ(whole.source.back(), '}');

  // Keys are matched without regard to case, here and in the crossref, which says "Whole" for the
  // entry "whole".
  const Entry* part = db.Find("PART");
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->line, 6);
  // The text defines no macro jan: the month names are known to the reading beforehand.
  EXPECT_EQ(*part->FieldValue("month"), "January");
  // Inherited from the crossref'd entry, after the entry's own fields.
  ASSERT_NE(part->FieldValue("publisher"), nullptr);
  EXPECT_TRUE(part->fields.back().inherited);
  // The source runs from the @ to the closing brace, so only the final line end has to be added to
  // get the rest of the text.
  EXPECT_EQ(part->source + "\n", text.substr(text.find("@InBook")));
  ASSERT_EQ(part->names.size(), 1u);
  ASSERT_EQ(part->names[0].names.size(), 2u);
  // Without commas the lower-case words in the middle make the "von" part. The second name uses
  // the form with two commas: last name, "Jr.", first names.
  const Name& fontaine = part->names[0].names[0];
  EXPECT_EQ(fontaine.first, "Jean");
  EXPECT_EQ(fontaine.von, "de la");
  EXPECT_EQ(fontaine.last, "Fontaine");
  const Name& knuth = part->names[0].names[1];
  EXPECT_EQ(knuth.first, "Donald E.");
  EXPECT_EQ(knuth.last, "Knuth");
  EXPECT_EQ(knuth.jr, "Jr.");

  // A known key gives its fields, here title, publisher and year. An unknown one gives no value at
  // all, which differs from an entry with an empty list.
  const auto fields = FieldsFor(db, "Whole");
  ASSERT_TRUE(fields.has_value());
  EXPECT_EQ(fields->size(), 3u);
  EXPECT_FALSE(FieldsFor(db, "nothere").has_value());
}

// Each malformed entry is reported at its line and left out; the others
// are read.
TEST(BibDatabase, MalformedEntriesSkippedWithTheirLine) {
  // keys are the entries that must remain, in order, and line is where the first problem must be
  // reported.
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> keys;
    int line;
  };
  const std::string many_fields = [] {
    std::string fields;
    for (int i = 0; i < 200; ++i) fields += "f" + std::to_string(i) + "={x},";
    return fields;
  }();
  const std::vector<Case> cases = {
      {"missing comma", "@book{a, title={x} year=1}\n@book{b, title={y}}\n", {"b"}, 1},
      {"unbalanced brace", "@book{a, title={x}\n\n@book{b, title={y}}\n", {"b"}, 3},
      {"duplicate key", "@book{a, title={x}}\n@book{A, title={y}}\n@book{b, title={z}}\n", {"a", "b"}, 2},
      {"undefined string", "@book{a, title=nomacro}\n@book{b, title={y}}\n", {"a", "b"}, 1},
      {"NUL byte", std::string("@book{a, title={x\0y}}\n@book{b, title={y}}\n", 42), {"b"}, 1},
      {"many fields", "@book{a, " + many_fields + "}\n@book{b, title={y}}\n", {"b"}, 1},
      {"lone at", "@\n@book{b, title={y}}\n", {"b"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Database db = ReadDatabase({Source{"bad.bib", c.text}});
    std::vector<std::string> keys;
    for (const Entry& entry : db.entries) keys.push_back(entry.key);
    EXPECT_EQ(keys, c.keys);
    // The check must stop the test here, as the next lines read the first problem. Later problems
    // are left unchecked, since one broken entry may cause several.
    ASSERT_FALSE(db.problems.empty());
    EXPECT_EQ(db.problems[0].file, "bad.bib");
    EXPECT_EQ(db.problems[0].line, c.line) << db.problems[0].message;
  }
}

// btparse exits the process on some malformed entries (and, under the
// sanitizers, reads memory it does not own on others); the entry it dies on
// is skipped, and the reading goes on after it with the macros defined
// before.
TEST(BibDatabase, EntriesTheLibraryDiesOnAreSkipped) {
  const std::vector<std::string> killers = {
      "@/BV\"\"\"# &",                                       // exits
      "@i" + std::string(25, '"') + "\x7f=+r@",                 // exits elsewhere
  };
  for (const std::string& killer : killers) {
    SCOPED_TRACE(killer);
    const Database db =
        ReadDatabase({Source{"bad.bib", "@string{pub={P}}\n@book{a, publisher=pub}\n" + killer +
                                            "\n@book{b, publisher=pub}\n"}});
    ASSERT_EQ(db.entries.size(), 2u);
    EXPECT_EQ(db.entries[1].key, "b");
    // The macro was defined before the entry that failed, so a value of "P" shows that the
    // definitions outlived it.
    EXPECT_EQ(*db.entries[1].FieldValue("publisher"), "P");
    bool reported = false;
    for (const Problem& problem : db.problems)
      reported |= problem.line == 3 && problem.message == "entry could not be read; skipped";
    EXPECT_TRUE(reported);
  }
}

// Each death costs a new process and the macros read again, so a file of
// nothing else would take time with the square of its size.
TEST(BibDatabase, ReadingStopsAfterManyEntriesTheLibraryDiesOn) {
  std::string text = "@book{first, title={T}}\n";
  for (int i = 0; i < 40; ++i) text += "@/BV\"\"\"# &\n";
  text += "@book{last, title={T}}\n";
  const Database db = ReadDatabase({Source{"bad.bib", text}});
  ASSERT_EQ(db.entries.size(), 1u);
  EXPECT_EQ(db.entries[0].key, "first");
  std::size_t skipped = 0;
  bool stopped = false;
  for (const Problem& problem : db.problems) {
    skipped += problem.message == "entry could not be read; skipped";
    stopped |= problem.line == 18 && problem.message == "too many entries could not be read; skipped from here on";
  }
  EXPECT_EQ(skipped, 16u);
  EXPECT_TRUE(stopped);
}

// The binary part has no expected result: it is enough that the call returns.
TEST(BibDatabase, EmptyBinaryAndHugeInputsReadWithoutHarm) {
  EXPECT_TRUE(ReadDatabase({Source{"empty.bib", ""}}).entries.empty());
  std::string binary;
  unsigned state = 12345;
  for (int i = 0; i < 300000; ++i) {
    // A generator with a fixed start, so each run gets the same bytes. Unsigned arithmetic wraps
    // without undefined behaviour, and the shift takes the bytes from the high bits, which vary
    // better than the low ones.
    state = state * 1103515245u + 12345u;
    binary += static_cast<char>(state >> 23);
  }
  ReadDatabase({Source{"binary.bib", binary}});
  // The braces balance, so this is a valid entry and must be read. Handling that recursed once for
  // each brace would go 200000 calls deep.
  const std::string deep = "@book{a, title={" + std::string(200000, '{') + std::string(200000, '}') + "}}\n";
  EXPECT_EQ(ReadDatabase({Source{"deep.bib", deep}}).entries.size(), 1u);
  const std::string at_signs(100000, '@');
  EXPECT_TRUE(ReadDatabase({Source{"at.bib", at_signs}}).entries.empty());
}

// The files of one call are read in the order given and share their macros; a second call starts
// without them. The undefined macro there leaves the entry in place with an empty field, not a
// missing one.
TEST(BibDatabase, MacrosCarryFromFileToFileButNotFromRunToRun) {
  const Database db = ReadDatabase({Source{"a.bib", "@string{pub={P}}\n"}, Source{"b.bib", "@book{k, publisher=pub}\n"}});
  ASSERT_EQ(db.entries.size(), 1u);
  EXPECT_EQ(*db.entries[0].FieldValue("publisher"), "P");
  const Database later = ReadDatabase({Source{"c.bib", "@book{k, publisher=pub}\n"}});
  ASSERT_EQ(later.entries.size(), 1u);
  EXPECT_EQ(*later.entries[0].FieldValue("publisher"), "");
}

// The charset of a run's .bib files, decided together as the .bbl holding
// their bytes is read.
DatabaseCharset CharsetOf(const std::vector<std::string>& files,
                          std::optional<charset::InputCharset> named = std::nullopt) {
  // With no charset named, the decision comes from the bytes of the files.
  Settings settings;
  settings.InputCharset = named;
  return DecideDatabaseCharset(files, settings);
}

// The literals are split after some escapes because a hex escape takes in every hex digit that
// follows: without the split, \xF6 would swallow the "de" of "del".
const std::string kLatin1Bib = "@book{g, author={Kurt G\xF6" "del and Paul Erd\xF6" "s}, title={Caf\xE9 na\xEF" "ve}}\n";
const std::string kKoi8rBib =
    "@book{t, author={\xE9\xD7\xC1\xCE\xCF\xD7, \xF0\xC5\xD4\xD2}, title={\xF4\xC5\xCF\xD2\xC9\xD1 "
    "\xD7\xC5\xD2\xCF\xD1\xD4\xCE\xCF\xD3\xD4\xC5\xCA \xC9 \xCD\xC1\xD4\xC5\xCD\xC1\xD4\xC9\xDE\xC5\xD3\xCB\xC1\xD1 "
    "\xD3\xD4\xC1\xD4\xC9\xD3\xD4\xC9\xCB\xC1}}\n";
const std::string kWindows1251Bib =
    "@book{t, title={\xD2\xE5\xEE\xF0\xE8\xFF \xE2\xE5\xF0\xEE\xFF\xF2\xED\xEE\xF1\xF2\xE5\xE9 \xE8 "
    "\xEC\xE0\xF2\xE5\xEC\xE0\xF2\xE8\xF7\xE5\xF1\xEA\xE0\xFF}}\n";

TEST(DatabaseCharsetDecision, OneDecisionForAllFiles) {
  using charset::InputCharset;
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::optional<InputCharset> named;
    InputCharset charset;
    bool ascii;
  };
  // The Windows-1252 case differs from Latin-1 by its quote bytes 0x93 and 0x94, which are control
  // characters in Latin-1. In the last case the bytes alone would give Latin-1, but the named
  // charset wins.
  const std::vector<Case> cases = {
      {"ascii", {"@book{a, title={plain}}\n"}, std::nullopt, InputCharset::Utf8, true},
      {"utf-8", {"@book{a, title={\xD0\x96\xD1\x83\xD0\xBA}}\n"}, std::nullopt, InputCharset::Utf8, false},
      {"windows-1251", {kWindows1251Bib}, std::nullopt, InputCharset::Windows1251, false},
      {"koi8-r", {kKoi8rBib}, std::nullopt, InputCharset::Koi8r, false},
      {"latin-1", {kLatin1Bib}, std::nullopt, InputCharset::Latin1, false},
      {"windows-1252", {"@book{a, title={\x93" "Caf\xE9\x94 d\xE9j\xE0 vu}}\n"}, std::nullopt,
       InputCharset::Windows1252, false},
      // An ASCII first file leaves the decision to the others' bytes.
      {"ascii then latin-1", {"@string{x = {y}}\n", kLatin1Bib}, std::nullopt, InputCharset::Latin1, false},
      {"named outright", {kLatin1Bib}, InputCharset::Windows1251, InputCharset::Windows1251, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DatabaseCharset decided = CharsetOf(c.files, c.named);
    EXPECT_EQ(decided.decision.charset, c.charset);
    // Plain ASCII is decided as UTF-8 too, so only this flag tells the two apart. The choice of
    // BibTeX depends on it: ChooseBibtex gives "bibtex" for ASCII files and "bibtexu" for UTF-8
    // ones with ordinary styles.
    EXPECT_EQ(decided.ascii, c.ascii);
    EXPECT_EQ(decided.named, c.named.has_value());
  }
}

TEST(BibtexChoice, ByStyleAndCharset) {
  using V = std::vector<std::string>;
  const DatabaseCharset ascii = CharsetOf({"@book{a}"});
  const DatabaseCharset utf8 = CharsetOf({"@book{a, title={\xD0\x96\xD1\x83\xD0\xBA}}"});
  const DatabaseCharset cp1251 = CharsetOf({kWindows1251Bib});
  const DatabaseCharset koi8r = CharsetOf({kKoi8rBib});
  const DatabaseCharset latin1 = CharsetOf({kLatin1Bib});
  // The result is a command in words, the program first and its options after it. Ordinary styles
  // get plain bibtex for ASCII and the single-byte charsets, and bibtexu for UTF-8.
  EXPECT_EQ(ChooseBibtex("plain", ascii, ""), V{"bibtex"});
  EXPECT_EQ(ChooseBibtex("alpha", cp1251, ""), V{"bibtex"});
  EXPECT_EQ(ChooseBibtex("alpha", koi8r, ""), V{"bibtex"});
  EXPECT_EQ(ChooseBibtex("alpha", latin1, ""), V{"bibtex"});
  EXPECT_EQ(ChooseBibtex("alpha", utf8, ""), V{"bibtexu"});
  // The gost styles need bibtex8 with the sorting file of the charset; ASCII files get the
  // Windows-1251 one. The extra parentheses keep the preprocessor from splitting the braced list
  // at its commas.
  EXPECT_EQ(ChooseBibtex("gost2008", ascii, ""), (V{"bibtex8", "-B", "-c", "cp1251.csf"}));
  EXPECT_EQ(ChooseBibtex("gost2008", cp1251, ""), (V{"bibtex8", "-B", "-c", "cp1251.csf"}));
  EXPECT_EQ(ChooseBibtex("gost2008", koi8r, ""), (V{"bibtex8", "-B", "-c", "koi8u.csf"}));
  EXPECT_EQ(ChooseBibtex("ugost2008", utf8, ""), (V{"bibtex8", "-B", "-c", "utf8cyrillic.csf"}));
  // A program named by the user replaces the whole command, options included.
  EXPECT_EQ(ChooseBibtex("ugost2008", utf8, "mybibtex"), V{"mybibtex"});
}

TEST(BibtexOutput, MessagesWithTheirPlaces) {
  const std::string output =
      "This is BibTeX, Version 0.99d (TeX Live 2022/Debian)\n"
      "The top-level auxiliary file: quillmark.aux\n"
      "The style file: plain.bst\n"
      "Database file #1: db1.bib\n"
      "I was expecting a `,' or a `}'---line 12 of file db1.bib\n"
      " : @book{b,title={ok}}\n"
      "(Error may have been on previous line)\n"
      "I'm skipping whatever remains of this entry\n"
      "Warning--string name \"x\" is undefined\n"
      "--line 4 of file db1.bib\n"
      "A bad cross reference---entry \"c\"\n"
      "refers to entry \"zz\", which doesn't exist\n"
      "Warning--I didn't find a database entry for \"k\"\n"
      "(There were 2 error messages)\n";
  const std::vector<BibtexMessage> messages = ParseBibtexOutput(output);
  ASSERT_EQ(messages.size(), 4u);
  // The place is cut from the text and goes into line and file.
  EXPECT_EQ(messages[0].text, "I was expecting a `,' or a `}'");
  EXPECT_EQ(messages[0].line, 12);
  EXPECT_EQ(messages[0].file, "db1.bib");
  // Here BibTeX puts the place on a line of its own, and it still belongs to the warning before
  // it.
  EXPECT_EQ(messages[1].text, "Warning--string name \"x\" is undefined");
  EXPECT_EQ(messages[1].line, 4);
  // A message spread over two lines is joined with a space.
  EXPECT_EQ(messages[2].text, "A bad cross reference---entry \"c\" refers to entry \"zz\", which doesn't exist");
  EXPECT_EQ(messages[3].text, "Warning--I didn't find a database entry for \"k\"");
  // Zero stands for a message without a place.
  EXPECT_EQ(messages[3].line, 0);
}

// ------------------------------------------------------- the real program

bool HaveTexLive() { return !Which("bibtex").empty() && !Kpse("plain.bst").empty(); }

// Every file in a folder with the suffix, sorted.
std::vector<std::string> FilesIn(const std::string& dir, const std::string& suffix) {
  std::vector<std::string> files;
  std::error_code error;
  // With the error code, a missing folder gives an empty list instead of an exception, and the
  // test that asked can skip itself.
  for (const auto& item : fs::directory_iterator(dir, error)) {
    const std::string name = item.path().string();
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      files.push_back(name);
  }
  // Folder order is unspecified, while the order of the files decides which becomes db1, db2 and
  // so on.
  std::sort(files.begin(), files.end());
  return files;
}

// The /charset= name of a charset.
std::string_view OptionName(charset::InputCharset charset) {
  switch (charset) {
    case charset::InputCharset::Utf8: return "utf-8";
    case charset::InputCharset::Windows1251: return "windows-1251";
    case charset::InputCharset::Koi8r: return "koi8-r";
    case charset::InputCharset::Latin1: return "iso-8859-1";
    case charset::InputCharset::Windows1252: return "windows-1252";
  }
  return "";
}

const std::string kGostExamples = "/usr/share/doc/texlive-doc/bibtex/gost/examples";

// The page from the .bib equals the page from the .bbl BibTeX writes on the
// same files, read with /latex.
struct StyleCase {
  const char* style;
  std::vector<std::string> bibs;  // kpsewhich names, or paths
};

class StyleFamily : public ::testing::TestWithParam<StyleCase> {};

TEST_P(StyleFamily, PageFromBibIsPageFromBbl) {
  if (!HaveTexLive()) GTEST_SKIP() << "TeX Live's BibTeX is not installed";
  const StyleCase& c = GetParam();
  if (Kpse(std::string(c.style) + ".bst").empty()) GTEST_SKIP() << c.style << ".bst is not installed";
  std::vector<std::string> bibs;
  for (const std::string& name : c.bibs) {
    // A name with a slash is a folder whose .bib files are all taken; others are looked up with
    // kpsewhich. Files that are not installed drop out, and the test is skipped only if none
    // remains.
    if (name.find('/') != std::string::npos) {
      for (const std::string& file : FilesIn(name, ".bib")) bibs.push_back(file);
    } else if (const std::string found = Kpse(name); !found.empty()) {
      bibs.push_back(found);
    }
  }
  if (bibs.size() == 0) GTEST_SKIP() << "the .bib files are not installed";
  Scratch scratch;
  const fs::path dir = scratch.path();
  // The first .bib is the input itself and the others follow as /bib= options, in the same order
  // as the hand-made run below uses.
  std::vector<std::string> args = {bibs[0], "from-bib.html", "/style=" + std::string(c.style), "/tpl=" + kTemplate};
  for (std::size_t i = 1; i < bibs.size(); ++i) args.push_back("/bib=" + bibs[i]);
  // TMPDIR puts the program's temporary folder inside dir, where LeftFolders looks for it.
  const Ran from_bib = RunIn(dir, args, "TMPDIR=" + Quote(dir.string()));
  ASSERT_EQ(from_bib.status, 0) << from_bib.err;
  EXPECT_TRUE(LeftFolders(dir).empty());

  // BibTeX by hand on the same files.
  std::string bibdata;
  // The links give every database a short name without its folder, whatever its real path. Two
  // files make the list "db1,db2".
  for (std::size_t i = 0; i < bibs.size(); ++i) {
    fs::create_symlink(bibs[i], dir / ("db" + std::to_string(i + 1) + ".bib"));
    bibdata += (i ? "," : "") + std::string("db") + std::to_string(i + 1);
  }
  // The citation of * takes in every entry of the databases, so no keys need to be listed.
  Spill(dir / "ref.aux", "\\citation{*}\n\\bibstyle{" + std::string(c.style) + "}\n\\bibdata{" + bibdata + "}\n");
  std::vector<std::string> contents;
  for (const std::string& bib : bibs) contents.push_back(Slurp(bib));
  // The charset and the command come from the program's own functions, so both ways use the same
  // BibTeX. Whether that choice is right is tested in BibtexChoice; here only the two pages are
  // compared.
  const DatabaseCharset charset = CharsetOf(contents);
  std::string command = "cd " + Quote(dir.string()) + " &&";
  for (const std::string& word : ChooseBibtex(c.style, charset, "")) command += " " + Quote(word);
  command += " ref >/dev/null 2>&1 </dev/null";
  // The exit status is not used, since BibTeX can report errors and still write a .bbl. What
  // matters is the ref.bbl that the next run reads.
  std::system(command.c_str());
  const Ran from_bbl = RunIn(dir, {"ref.bbl", "from-bbl.html", "/latex", "/tpl=" + kTemplate,
                                   "/charset=" + std::string(OptionName(charset.decision.charset))});
  ASSERT_EQ(from_bbl.status, 0) << from_bbl.err;

  const std::string page = Slurp(dir / "from-bib.html");
  // Two empty or missing pages would compare equal, so the page must first be shown to have rows.
  EXPECT_GT(Count(page, "<tr"), 1u);
  EXPECT_EQ(page, Slurp(dir / "from-bbl.html"));
  // The .bbl given by the user has its preamble lines echoed; the one made
  // from the .bib, which the user never saw, has none.
  EXPECT_GT(Count(from_bbl.out, "HERE1:"), 0u);
  EXPECT_EQ(Count(from_bib.out, "HERE"), 0u) << from_bib.out;
}

// The style becomes part of the test's name, where GoogleTest allows only letters, digits and
// underscores. A style with a hyphen would need its name changed in the function at the end.
INSTANTIATE_TEST_SUITE_P(
    Styles, StyleFamily,
    ::testing::Values(StyleCase{"plain", {"xampl.bib", "texgraph.bib"}}, StyleCase{"alpha", {"xampl.bib"}},
                      StyleCase{"unsrt", {"tugboat.bib"}}, StyleCase{"plainnat", {"xampl.bib", "texgraph.bib"}},
                      StyleCase{"IEEEtran", {"xampl.bib"}}, StyleCase{"apacite", {"xampl.bib"}},
                      StyleCase{"gost2008", {kGostExamples + "/cp1251/bib"}},
                      StyleCase{"ugost2008", {kGostExamples + "/utf8/bib"}}),
    [](const ::testing::TestParamInfo<StyleCase>& param) { return std::string(param.param.style); });

// A .bib with broken entries: BibTeX's lines name the file and line, the
// other entries reach the page.
TEST(FromBib, BrokenEntriesReportedOthersKept) {
  if (!HaveTexLive()) GTEST_SKIP() << "TeX Live's BibTeX is not installed";
  struct Case {
    const char* name;
    std::string text;
    std::string line;  // a console line expected
    std::size_t rows;  // entries on the page at least
  };
  const std::vector<Case> cases = {
      {"missing comma", "@book{a, title={A}, year=1 publisher={P}}\n@book{b, title={B}, year=2}\n",
       "[106:0] BibTeX: I was expecting a `,' or a `}' (refs.bib line 1)", 1},
      {"unbalanced brace", "@book{a, title={A}, year=1\n@book{b, title={B}, year=2}\n",
       "[106:0] BibTeX: I was expecting a `,' or a `}' (refs.bib line 2)", 1},
      {"duplicate key", "@book{a, title={A}, year=1}\n\n@book{a, title={B}, year=2}\n@book{c, title={C}}\n",
       "[106:0] BibTeX: Repeated entry (refs.bib line 3)", 2},
      {"undefined string", "@book{a, title=nomacro, year=1}\n@book{b, title={B}}\n",
       "[106:0] BibTeX: Warning--string name \"nomacro\" is undefined (refs.bib line 1)", 2},
      {"empty file", "", "", 0},
      {"binary file", std::string("\x01\x02@\xff\xfe{\x00\x80}\x7f", 10) + "\n@book{b, title={B}}\n", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    Spill(scratch.path() / "refs.bib", c.text);
    const Ran ran = RunIn(scratch.path(), {"refs.bib", "refs.html", "/tpl=" + kTemplate},
                          "TMPDIR=" + Quote(scratch.path().string()));
    // Broken entries, and even an empty file, do not make the run fail.
    EXPECT_EQ(ran.status, 0) << ran.err;
    if (!c.line.empty()) {
      // The console ends its lines with CR LF; including it here makes sure nothing follows the
      // expected text.
      EXPECT_NE(ran.out.find(c.line + "\r\n"), std::string::npos) << ran.out;
    }
    const std::string page = Slurp(scratch.path() / "refs.html");
    // Each entry row carries an id in its anchor. This is a lower bound, as other parts of the
    // page may have ids as well.
    EXPECT_GE(Count(page, "id=\""), c.rows) << page;
    EXPECT_TRUE(LeftFolders(scratch.path()).empty());
  }
}

// 8-bit .bib files go through the input's charset decision: one note says
// which charset, the page holds their letters, the .bbl made from them
// echoes no lines, and /json carries the fields, decoded the same way.
TEST(FromBib, EightBitFilesDecidedAsTheInput) {
  if (!HaveTexLive()) GTEST_SKIP() << "TeX Live's BibTeX is not installed";
  struct Case {
    const char* name;
    std::string bib;
    std::string note;
    std::string letters;  // in UTF-8, on the page and in the JSON fields
  };
  const std::vector<Case> cases = {
      {"latin-1", kLatin1Bib, "[107:0] Note: The input is not UTF-8; read as ISO-8859-1 (Latin-1).",
       "G\xC3\xB6" "del"},
      {"koi8-r", kKoi8rBib, "[107:0] Note: The input is not UTF-8; read as KOI8-R.",
       "\xD0\xA2\xD0\xB5\xD0\xBE\xD1\x80\xD0\xB8\xD1\x8F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    Spill(scratch.path() / "refs.bib", c.bib);
    const std::string env = "TMPDIR=" + Quote(scratch.path().string());
    // With /utf8 the page can be searched for the UTF-8 letters directly.
    const Ran page = RunIn(scratch.path(), {"refs.bib", "refs.html", "/utf8", "/tpl=" + kTemplate}, env);
    ASSERT_EQ(page.status, 0) << page.err;
    // The charset serves both the .bbl and the fields of the .bib, yet the user must be told of it
    // only once.
    EXPECT_EQ(Count(page.out, c.note + "\r\n"), 1u) << page.out;
    EXPECT_EQ(Count(page.out, "HERE"), 0u) << page.out;
    EXPECT_NE(Slurp(scratch.path() / "refs.html").find(c.letters), std::string::npos);

    const Ran json = RunIn(scratch.path(), {"refs.bib", "refs.json", "/json"}, env);
    ASSERT_EQ(json.status, 0) << json.err;
    const std::string document = Slurp(scratch.path() / "refs.json");
    EXPECT_NE(document.find("\"fields\""), std::string::npos) << document;
    EXPECT_NE(document.find("\"source\""), std::string::npos) << document;
    EXPECT_GE(Count(document, c.letters), 3u) << document;  // the entry's text, its fields, its source
  }
}

// Runs that cannot make a bibliography: the message, status 1, no page and
// no temporary folder left.
TEST(FromBib, FailuresLeaveNoPageAndNoFolder) {
  if (!HaveTexLive()) GTEST_SKIP() << "TeX Live's BibTeX is not installed";
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string env;
    std::string message;
  };
  // The time limit is shortened to 0.3 s through the environment so that the hanging case ends
  // quickly, and the message has to quote the same number.
  const std::vector<Case> cases = {
      {"no BibTeX on PATH", {}, "PATH=/nonexistent", "cannot run BibTeX 'bibtex': not found on PATH"},
      {"unknown style", {"/style=no-such-style"}, "", "found no style 'no-such-style'"},
      {"hanging BibTeX", {"/bibtex=./hang.sh"}, "QUILLMARK_BIBTEX_SECONDS=0.3",
       "BibTeX './hang.sh' did not finish within 0.3 s and was stopped"},
      {"missing program", {"/bibtex=no-such-bibtex"}, "", "install texlive-binaries"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    Spill(scratch.path() / "refs.bib", "@book{a, title={A}, year=1}\n");
    // The background sleep inherits the script's output and lives on if only the script is killed.
    // A program that waits for that output to end would then wait the full 30 seconds, so this
    // shows that the whole group of processes is dealt with.
    Spill(scratch.path() / "hang.sh", "#!/bin/sh\nsleep 30 &\nsleep 30\n");
    // A newly written file has no execute permission, and the script is started directly as
    // ./hang.sh.
    fs::permissions(scratch.path() / "hang.sh", fs::perms::owner_all);
    std::vector<std::string> args = {"refs.bib", "refs.html", "/tpl=" + kTemplate};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Ran ran = RunIn(scratch.path(), args, "TMPDIR=" + Quote(scratch.path().string()) + " " + c.env);
    EXPECT_EQ(ran.status, 1);
    EXPECT_NE(ran.err.find(c.message), std::string::npos) << ran.err;
    EXPECT_FALSE(fs::exists(scratch.path() / "refs.html"));
    EXPECT_TRUE(LeftFolders(scratch.path()).empty());
  }
}

// The folder goes when the run is stopped while BibTeX works.
TEST(FromBib, StoppedRunRemovesItsFolder) {
  // The script takes the place of BibTeX, so this test runs without TeX Live.
  Scratch scratch;
  Spill(scratch.path() / "refs.bib", "@book{a, title={A}}\n");
  Spill(scratch.path() / "hang.sh", "#!/bin/sh\nsleep 30\n");
  fs::permissions(scratch.path() / "hang.sh", fs::perms::owner_all);
  // The cd ends with a semicolon on purpose: with && the whole list would go to the background,
  // the loop would look in the wrong folder and $! would be a subshell. The loop waits up to 100
  // times 0.05 s for the temporary folder to appear, then 0.1 s more, so that the signal arrives
  // while the script is running.
  const std::string command = "cd " + Quote(scratch.path().string()) + "; TMPDIR=\"$PWD\" " + Quote(QUILLMARK_EXE) +
                              " refs.bib refs.html /bibtex=./hang.sh >/dev/null 2>&1 & pid=$!; "
                              "n=0; while [ -z \"$(ls -d quillmark-bib-* 2>/dev/null)\" ] && [ $n -lt 100 ]; do sleep 0.05; n=$((n+1)); done; "
                              "sleep 0.1; kill -TERM $pid; wait $pid";
  const int status = std::system(command.c_str());
  // The shell's last command is wait, so this is the status of the stopped program.
  EXPECT_NE(status, 0);
  EXPECT_TRUE(LeftFolders(scratch.path()).empty());
  EXPECT_FALSE(fs::exists(scratch.path() / "refs.html"));
}

// A .bbl with its .bib: no BibTeX, the keys matched, the .bib's own problems
// on the console.
TEST(FromBbl, BibFieldsByKey) {
  Scratch scratch;
  Spill(scratch.path() / "refs.bbl",
        "\\begin{thebibliography}{9}\n\\bibitem{a}\nA.\n\\bibitem{z}\nZ.\n\\end{thebibliography}\n");
  Spill(scratch.path() / "refs.bib", "@book{A, title={A}}\n@book{b, title={B} year=1}\n");
  // The PATH without programs proves that no BibTeX is needed when the .bbl is already there.
  const Ran ran = RunIn(scratch.path(), {"refs.bbl", "refs.html", "/latex", "/bib=refs.bib", "/tpl=" + kTemplate},
                        "PATH=/nonexistent");
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_NE(ran.out.find("[108:0] Warning: No entry \"z\" in the .bib files.\r\n"), std::string::npos) << ran.out;
  EXPECT_EQ(ran.out.find("no entry \"a\""), std::string::npos);
  EXPECT_NE(ran.out.find("(refs.bib line 2)"), std::string::npos) << ran.out;
  // The JSON document carries the .bib's type, fields and source of "a".
  const Ran json = RunIn(scratch.path(), {"refs.bbl", "refs.json", "/json", "/bib=refs.bib"});
  EXPECT_EQ(json.status, 0) << json.err;
  const std::string document = Slurp(scratch.path() / "refs.json");
  // The capital A in the key can only come from the .bib, as the .bbl writes it small.
  EXPECT_NE(document.find("@book{A, title={A}}"), std::string::npos) << document;
  EXPECT_NE(document.find("\"book\""), std::string::npos) << document;
}

}  // namespace
}  // namespace quillmark::bib
