/*
 * Turns .bib files into a finished bibliography by running BibTeX on them, and copies the entries'
 * own fields into the program's bibliography model. BblFromDatabases is the main path: it reads
 * the files, settles one charset for all of them, fills a temporary folder with links and an .aux,
 * starts the program ChooseBibtex picked, and reads back the .bbl. While BibTeX runs, ReadDatabase
 * can parse the same text, so that both results leave together. ReadNamedDatabases does the
 * parsing without BibTeX, and FillFromDatabase then matches a Database to a bibliography by key.
 * Failures that leave no usable result are thrown as FileError, while smaller ones go to the
 * console.
 */
#include "bib/bib_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bib/bibtex_process.h"
#include "base/text_search.h"

namespace quillmark::bib {

namespace {

constexpr std::string_view kInstallHint =
    "on Debian: apt-get install texlive-binaries texlive-bibtex-extra "
    "(and texlive-lang-cyrillic for the GOST styles)";

// Whether text ends with suffix (given in small letters), in any case.
bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  // The size test comes first because the subtraction would wrap around for a text shorter than
  // the suffix.
  return text.size() >= suffix.size() && AsciiLowered(text.substr(text.size() - suffix.size())) == suffix;
}

// A symbolic link resolves a relative target from the folder the link lies in, not from the
// working directory, so names are made absolute before they are linked into the temporary folder.
// The path is not normalized: "../a.bib" in /home/u becomes "/home/u/../a.bib".
std::string Absolute(const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  std::string cwd(4096, '\0');
  if (getcwd(cwd.data(), cwd.size()) == nullptr) throw FileError(DescribeFileFailure("cannot read", ".", errno));
  // getcwd leaves a C string in the 4096-byte buffer; cutting at its NUL keeps the padding out of
  // the joined path.
  cwd.resize(std::strlen(cwd.c_str()));
  return cwd + "/" + name;
}

// stat follows symbolic links, so a link to a regular file counts, while a folder or a missing
// name does not.
bool IsFile(const std::string& name) {
  struct stat info {};
  return stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// symlink succeeds even when the target does not exist and fails when the link name is taken. A
// caller that needs a real target has to check for it first, as is done for style files.
void Link(const std::string& target, const std::string& link) {
  if (symlink(target.c_str(), link.c_str()) != 0)
    throw FileError(DescribeFileFailure("cannot create", link, errno));
}

void WriteFile(const std::string& name, std::string_view text) {
  std::FILE* file = std::fopen(name.c_str(), "wb");
  if (file == nullptr) throw FileError(DescribeFileFailure("cannot create", name, errno));
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // fclose stands first in the condition so that the file is closed even after a short write. Its
  // result matters too, since buffered bytes may reach the disk only then.
  if (std::fclose(file) != 0 || !written) throw FileError(DescribeFileFailure("cannot write", name, errno));
}

// A style name BibTeX reads safely in \bibstyle{...}.
bool PlainStyleName(std::string_view name) {
  // An empty name and one over 200 bytes are refused, and the loop admits only ASCII letters,
  // digits and "-_.+", which keeps out braces, commas, spaces and slashes.
  if (name.empty() || name.size() > 200) return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.' || c == '+';
    if (!ok) return false;
  }
  return true;
}

std::string BaseName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string Place(const std::string& file, int line) {
  if (line <= 0) return std::string();
  return " (" + (file.empty() ? std::string() : file + " ") + "line " + std::to_string(line) + ")";
}

}  // namespace

std::string ReadWholeFile(const std::string& name, std::string_view what) {
  std::FILE* file = std::fopen(name.c_str(), "rb");
  if (file == nullptr) throw FileError(DescribeFileFailure("cannot open " + std::string(what), name, errno));
  std::string text;
  // Read in place, in the size the file has now: a .bib of megabytes is
  // read before BibTeX can start.
  struct stat info {};
  // The size is only a hint for the reservation. The loop below reads to the end of the stream, so
  // a pipe, or a file that has grown since, is still taken whole.
  if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
    text.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[1 << 16];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  const bool failed = std::ferror(file) != 0;
  // errno is saved before fclose, which may overwrite it.
  const int err = errno;
  std::fclose(file);
  if (failed) throw FileError(DescribeFileFailure("cannot read", name, err));
  return text;
}

// A name ending in .bib is enough, whether or not the file can be opened. Any other file is judged
// by its first 4096 bytes: after an optional UTF-8 byte order mark and blanks, the first character
// has to be "@".
bool IsBibInput(const std::string& name) {
  if (name.empty()) return false;
  if (EndsWithNoCase(name, ".bib")) return true;
  std::FILE* file = std::fopen(name.c_str(), "rb");
  if (file == nullptr) return false;
  char buffer[4096];
  const std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
  std::fclose(file);
  std::size_t i = 0;
  if (n >= 3 && std::memcmp(buffer, "\xEF\xBB\xBF", 3) == 0) i = 3;
  while (i < n && (buffer[i] == ' ' || buffer[i] == '\t' || buffer[i] == '\r' || buffer[i] == '\n')) ++i;
  return i < n && buffer[i] == '@';
}

// BibTeX runs once over all files, so they get one charset together. A charset named in the
// settings wins over the content, but ascii is still worked out from the bytes, because
// ChooseBibtex needs it either way.
DatabaseCharset DecideDatabaseCharset(const std::vector<std::string>& files_bytes, const Settings& settings) {
  DatabaseCharset result;
  for (const std::string& bytes : files_bytes)
    result.ascii = result.ascii && charset::IsAscii(bytes);
  if (settings.InputCharset) {
    result.decision.charset = *settings.InputCharset;
    result.named = true;
  } else if (!result.ascii) {
    std::string together;
    // The newline keeps the last bytes of one file from joining the first of the next into a
    // sequence that neither file holds.
    for (const std::string& bytes : files_bytes) {
      together += bytes;
      together += '\n';
    }
    result.decision = charset::Weigh(together);
  }
  return result;
}

// A program set by the user is taken as it is, without options. Otherwise the style is looked at
// before the charset, so a GOST style gets bibtex8 even for UTF-8 text.
std::vector<std::string> ChooseBibtex(std::string_view style, const DatabaseCharset& charset,
                                      const std::string& program) {
  if (!program.empty()) return {program};
  const charset::InputCharset name = charset.decision.charset;
  // Pure ASCII does not count as UTF-8 here: such a database goes to plain bibtex, or with a GOST
  // style to cp1251.csf.
  const bool utf8_letters = name == charset::InputCharset::Utf8 && !charset.ascii;
  if (style.starts_with("gost") || style.starts_with("ugost")) {
    const char* table = utf8_letters                            ? "utf8cyrillic.csf"
                        : name == charset::InputCharset::Koi8r ? "koi8u.csf"
                                                                : "cp1251.csf";
    return {"bibtex8", "-B", "-c", table};
  }
  if (utf8_letters) return {"bibtexu"};
  return {"bibtex"};
}

BblFromBib BblFromDatabases(const Settings& settings, Console& console) {
  std::vector<std::string> names;
  if (!settings.InFileName.empty()) names.push_back(settings.InFileName);
  names.insert(names.end(), settings.BibFiles.begin(), settings.BibFiles.end());

  // The bytes first: their charset decides which BibTeX runs.
  std::vector<std::string> bytes;
  // bytes and names stay parallel: index i means the same file in both, and as db(i+1) in the
  // folder.
  for (const std::string& name : names) bytes.push_back(ReadWholeFile(name, "input file"));
  const DatabaseCharset charset = DecideDatabaseCharset(bytes, settings);
  if (!charset.named) NoteInputCharset(console, charset.decision);

  TempFolder folder;
  // Links with plain names, so that no file name reaches the .aux, where
  // BibTeX would read a brace, comma or space in it as syntax.
  std::string bibdata;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string base = "db" + std::to_string(i + 1);
    Link(Absolute(names[i]), folder.File(base + ".bib"));
    if (!bibdata.empty()) bibdata += ',';
    bibdata += base;
  }
  std::string style = settings.Style.empty() ? std::string("plain") : settings.Style;
  std::string style_word = style;
  const std::string style_file = EndsWithNoCase(style, ".bst") ? style : style + ".bst";
  if (style.find('/') != std::string::npos || IsFile(style_file)) {
    // A style file of the user's own, beside the input or named by path.
    style_word = BaseName(style_file.substr(0, style_file.size() - 4));
    if (!PlainStyleName(style_word)) style_word = "userstyle";
    if (!IsFile(style_file)) throw FileError(DescribeFileFailure("cannot open style file", style_file, ENOENT));
    Link(Absolute(style_file), folder.File(style_word + ".bst"));
  } else if (!PlainStyleName(style)) {
    throw FileError(DescribeFileFailure("cannot use style", style, "not a style name"));
  }
  // The citation "*" asks BibTeX for every entry of the databases, not just cited ones.
  WriteFile(folder.File("quillmark.aux"),
            "\\citation{*}\n\\bibstyle{" + style_word + "}\n\\bibdata{" + bibdata + "}\n");

  std::vector<std::string> argv = ChooseBibtex(style_word, charset, settings.BibtexProgram);
  const std::string program = argv[0];
  // BibTeX starts in the folder: a program named by a relative path is found
  // from where the user is.
  if (program.find('/') != std::string::npos) argv[0] = Absolute(program);
  argv.push_back("quillmark");
  Process bibtex(argv, folder, folder.File("bibtex.out"));
  if (!bibtex.started()) {
    const std::string reason = bibtex.start_error() == ENOENT ? std::string("not found on PATH")
                                                              : std::string(std::strerror(bibtex.start_error()));
    throw FileError("cannot run BibTeX '" + program + "': " + reason + "; " + std::string(kInstallHint));
  }

  // The .bib's own fields, read while BibTeX works, where the run uses them:
  // the reading takes about as long as BibTeX itself.
  BblFromBib result;
  result.charset = charset.decision.charset;
  if (settings.NeedsBibFields()) {
    std::vector<Source> sources;
    for (std::size_t i = 0; i < names.size(); ++i)
      sources.push_back(Source{names[i], charset::ToUtf8(bytes[i], result.charset)});
    result.database = ReadDatabase(sources);
  }
  // The raw bytes are not needed past this point, so they are dropped before the wait.
  bytes.clear();

  const std::chrono::milliseconds limit = BibtexTimeLimit();
  const ProcessResult ran = bibtex.Wait(limit);
  bool style_missing = false;
  // Messages are printed before any of the failures below is thrown, so the user sees BibTeX's own
  // account first. The link names are turned back on the way: "db2.bib" becomes the second name in
  // names.
  for (const BibtexMessage& message : ParseBibtexOutput(ran.output)) {
    if (message.text.starts_with("I couldn't open style file")) style_missing = true;
    std::string file = message.file;
    for (std::size_t i = 0; i < names.size(); ++i)
      if (file == "db" + std::to_string(i + 1) + ".bib") file = names[i];
    // Places in the .aux are the program's own file, not the user's.
    const bool own_file = EndsWithNoCase(file, ".aux");
    console.Line("[106:0] BibTeX: " + message.text + (own_file ? std::string() : Place(file, message.line)));
  }
  if (ran.timed_out)
  {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(limit.count()) / 1000.0);
    throw FileError("BibTeX '" + program + "' did not finish within " + seconds +
                    " s and was stopped (QUILLMARK_BIBTEX_SECONDS sets the limit)");
  }
  if (ran.signal != 0) throw FileError("BibTeX '" + program + "' was ended by signal " + std::to_string(ran.signal));
  if (style_missing)
    throw FileError("BibTeX '" + program + "' found no style '" + style_word + "' (" + style_word +
                    ".bst); install the package that has it, " + std::string(kInstallHint));
  const std::string bbl_name = folder.File("quillmark.bbl");
  // An exit status of 1 or 2 is accepted as long as the .bbl exists; from 3 on the run counts as
  // failed even if a file was written.
  if (!IsFile(bbl_name) || (ran.exited && ran.exit_status >= 3))
    throw FileError("BibTeX '" + program + "' wrote no bibliography (exit status " +
                    std::to_string(ran.exit_status) + ")");
  result.bbl = ReadWholeFile(bbl_name, "BibTeX's output");
  // The reading takes the charset as decided here; damaged UTF-8 is
  // repaired as it would have been had the reading judged it.
  if (result.charset == charset::InputCharset::Utf8 && !charset.decision.valid_utf8)
    result.bbl = charset::ToUtf8(result.bbl, result.charset);
  return result;
}

// Unlike BblFromDatabases, this decides the charset for each file by itself when none is named, so
// files in different charsets can be mixed.
Database ReadNamedDatabases(const std::vector<std::string>& files, std::optional<charset::InputCharset> named,
                            Console& console) {
  std::vector<Source> sources;
  for (const std::string& name : files) {
    const std::string bytes = ReadWholeFile(name, "input file");
    sources.push_back(Source{name, charset::ToUtf8(bytes, named ? *named : charset::Decide(bytes))});
  }
  Database database = ReadDatabase(sources);
  for (const Problem& problem : database.problems)
    console.Warning(108, 0, problem.message + Place(problem.file, problem.line) + ".");
  return database;
}

// Entries without a match keep what they had. With report set, the first 20 misses are named and
// the rest summed up: 25 misses give 20 warnings and one line saying "5 more keys".
void FillFromDatabase(model::Bibliography& bibliography, const Database& database, Console& console, bool report) {
  std::size_t missing = 0;
  constexpr std::size_t kShown = 20;
  for (model::Entry& entry : bibliography.entries) {
    const Entry* found = database.Find(entry.key);
    if (found == nullptr) {
      if (report && ++missing <= kShown) console.Warning(108, 0, "No entry \"" + std::string(entry.key) + "\" in the .bib files.");
      continue;
    }
    model::BibRecord& record = entry.Bib();
    record.type = found->type;
    // Fields and names are replaced, not added to, so filling twice from the same database gives
    // the same record. The inherited mark is not carried over: a field taken through crossref
    // looks like the entry's own.
    record.fields.clear();
    for (const Field& field : found->fields) record.fields.emplace_back(field.name, field.value);
    record.names.clear();
    for (const NameList& list : found->names) {
      model::NameList& names = record.names.emplace_back();
      names.field = list.field;
      for (const Name& name : list.names) names.names.push_back({name.first, name.von, name.last, name.jr});
    }
    record.source = found->source;
  }
  if (report && missing > kShown)
    console.Warning(108, 0, std::to_string(missing - kShown) + " more keys without an entry in the .bib files.");
}

}  // namespace quillmark::bib
