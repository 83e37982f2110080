#include "bib/bib_database.h"
#include "base/lines.h"
#include "base/months.h"
#include "base/text_search.h"

#include <btparse.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <stdexcept>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quillmark::bib {

namespace {

// btparse's parser keeps the nodes of the entry it builds on a fixed stack
// and exits the process when it overflows, somewhere past ninety fields; it
// joins `#` pieces in time that grows with the square of their number. Real
// entries stay far below both limits, so an entry past them is reported as
// malformed rather than handed over.
constexpr std::size_t kMaxFields = 64;
constexpr std::size_t kMaxPieces = 2000;
// btparse keeps macro names in a string table of 400,000 bytes that is never
// emptied, not even when the macros are deleted, and exits the process when
// it is full. So each reader process keeps count of what it may still hand
// over: each macro definition costs at most its entry's size.
std::size_t g_macro_budget = 350000;
// Each entry the library dies on costs a new reader process and the
// @string definitions before it read again. Real files have none; a file
// made of such entries would make that cost grow with the square of its
// size, so after this many the rest of the files goes unread.
constexpr std::size_t kMaxReaderDeaths = 16;

bool SpendMacroBudget(std::size_t bytes) {
  if (bytes > g_macro_budget) return false;
  g_macro_budget -= bytes;
  return true;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// One entry cut out of the text the way BibTeX reads it: from an `@` at the
// top level to the delimiter that closes it. A field value never holds an
// `@` outside braces or quotes, so one met there ends the entry and starts
// the next, as BibTeX's own error recovery does.
struct Piece {
  std::size_t begin = 0;
  std::size_t end = 0;
  int line = 0;
  std::string type;  // lower case
  std::size_t fields = 0;
  std::size_t pieces = 0;
};

class Splitter {
 public:
  explicit Splitter(std::string_view text) : text_(text) {}

  // The next piece, or nothing at the end of the text.
  std::optional<Piece> Next() {
    while (true) {
      const std::size_t at = text_.find('@', pos_);
      if (at == std::string_view::npos) return std::nullopt;
      Advance(at);
      Piece piece;
      piece.begin = at;
      piece.line = line_;
      std::size_t i = at + 1;
      while (i < text_.size() && IsSpace(text_[i])) ++i;
      const std::size_t type_begin = i;
      while (i < text_.size() && !IsSpace(text_[i]) && text_[i] != '{' && text_[i] != '(' && text_[i] != '@' &&
             text_[i] != '}' && text_[i] != ')')
        ++i;
      piece.type = AsciiLowered(text_.substr(type_begin, i - type_begin));
      // "@comment" is a comment word: BibTeX goes on reading after it.
      if (piece.type == "comment" || piece.type.empty()) {
        Advance(std::max(i, at + 1));
        if (piece.type.empty()) {
          // A lone `@`: handed over so that it is reported where it stands.
          piece.end = std::min(text_.size(), at + 1);
          return piece;
        }
        continue;
      }
      while (i < text_.size() && IsSpace(text_[i])) ++i;
      if (i >= text_.size() || (text_[i] != '{' && text_[i] != '(')) {
        piece.end = i;
        Advance(i);
        return piece;
      }
      const char close = text_[i] == '{' ? '}' : ')';
      ++i;
      std::size_t depth = 0;
      bool quoted = false;
      for (; i < text_.size(); ++i) {
        const char c = text_[i];
        if (c == '{') {
          ++depth;
        } else if (c == '}') {
          if (depth > 0) {
            --depth;
          } else if (close == '}' && !quoted) {
            ++i;
            break;
          }
        } else if (depth == 0 && c == '"') {
          quoted = !quoted;
        } else if (depth == 0 && !quoted) {
          if (c == ')' && close == ')') {
            ++i;
            break;
          }
          if (c == '@') break;
          if (c == '=') ++piece.fields;
          if (c == '#') ++piece.pieces;
        }
      }
      piece.end = i;
      Advance(i);
      return piece;
    }
  }

 private:
  // Moves on to to, counting the lines passed.
  void Advance(std::size_t to) {
    line_ += static_cast<int>(std::count(text_.begin() + static_cast<std::ptrdiff_t>(pos_),
                                         text_.begin() + static_cast<std::ptrdiff_t>(to), '\n'));
    pos_ = to;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  int line_ = 1;
};

// The file name handed to btparse: its message lines then read
// "NAME<tab>, line N, ...", so that several files share one capture and a
// name holding ", line " is still read right.
std::string MessageTag(std::string_view name) {
  std::string tag(name);
  for (char& c : tag)
    if (c == '\t' || c == '\n') c = ' ';
  tag += '\t';
  return tag;
}

// btparse's lines read "FILE, line N, warning: text" (or "error:", "syntax
// error:"); the file is the one handed over, so it is known already.
void TakeMessages(std::string_view text, Database& database) {
  ForEachLine(text, [&](std::string_view line) {
    if (line.empty()) return;
    Problem problem;
    const std::size_t tab = line.find('\t');
    const std::string_view file = line.substr(0, tab == std::string_view::npos ? 0 : tab);
    if (tab != std::string_view::npos) line.remove_prefix(tab + 1);
    problem.file = std::string(file);
    const std::size_t mark = line.find(", line ");
    if (mark != std::string_view::npos) {
      std::size_t i = mark + 7;
      int number = 0;
      while (i < line.size() && line[i] >= '0' && line[i] <= '9' && number < 100000000)
        number = number * 10 + (line[i++] - '0');
      problem.line = number;
      if (line.compare(i, 2, ", ") == 0) i += 2;
      line.remove_prefix(std::min(i, line.size()));
    }
    problem.message = std::string(line);
    database.problems.push_back(std::move(problem));
  });
}

std::string Join(char** tokens, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (tokens[i] == nullptr) continue;
    if (!text.empty()) text += ' ';
    text += tokens[i];
  }
  return text;
}

std::vector<Name> SplitNames(const std::string& value, const std::string& file, int line) {
  std::vector<Name> names;
  std::string copy = value;
  std::string delimiter = "and";
  std::string description = "name";
  std::string file_copy = MessageTag(file);
  bt_stringlist* list = bt_split_list(copy.data(), delimiter.data(), file_copy.data(), line, description.data());
  if (list == nullptr) return names;
  for (int i = 0; i < list->num_items; ++i) {
    if (list->items[i] == nullptr) continue;
    bt_name* split = bt_split_name(list->items[i], file_copy.data(), line, i);
    if (split == nullptr) continue;
    Name name;
    name.first = Join(split->parts[BTN_FIRST], split->part_len[BTN_FIRST]);
    name.von = Join(split->parts[BTN_VON], split->part_len[BTN_VON]);
    name.last = Join(split->parts[BTN_LAST], split->part_len[BTN_LAST]);
    name.jr = Join(split->parts[BTN_JR], split->part_len[BTN_JR]);
    bt_free_name(split);
    names.push_back(std::move(name));
  }
  bt_free_list(list);
  return names;
}

// The twelve month macros every standard style defines, as plain.bst spells
// them, so that `month = jan` reads as BibTeX's page shows it.
void DefineMonths() {
  for (const std::string_view month : kMonthNames) {
    std::string macro = AsciiLowered(month.substr(0, 3));
    if (!SpendMacroBudget(macro.size() + 1)) return;
    std::string text(month);
    bt_add_macro_text(macro.data(), text.data(), nullptr, 0);
  }
}

// The pieces of all files in reading order, each either handed to the
// library or already refused here.
struct Job {
  std::size_t source = 0;
  Piece piece;
  bool refused = false;  // reported here; never handed over
  bool failed = false;   // the reader died on it
};

// What a reader process sends back: one record per job it finished, then an
// end mark. Strings are length-prefixed; the parent checks every length, as
// a reader that went wrong may send anything.
constexpr std::uint64_t kEndOfRecords = ~std::uint64_t{0};

class RecordWriter {
 public:
  void Number(std::uint64_t n) { buffer_.append(reinterpret_cast<const char*>(&n), sizeof n); }
  void Text(std::string_view text) {
    Number(text.size());
    buffer_.append(text);
  }
  // Writes what was gathered; false when it cannot.
  bool Flush(int fd) {
    std::size_t sent = 0;
    while (sent < buffer_.size()) {
      const ssize_t n = write(fd, buffer_.data() + sent, buffer_.size() - sent);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    buffer_.clear();
    return true;
  }

 private:
  std::string buffer_;
};

class RecordReader {
 public:
  explicit RecordReader(std::string_view data) : data_(data) {}
  bool Number(std::uint64_t& n) {
    if (data_.size() - at_ < sizeof n) return false;
    std::memcpy(&n, data_.data() + at_, sizeof n);
    at_ += sizeof n;
    return true;
  }
  bool Text(std::string& text) {
    std::uint64_t size = 0;
    if (!Number(size) || size > data_.size() - at_) return false;
    text.assign(data_.data() + at_, static_cast<std::size_t>(size));
    at_ += static_cast<std::size_t>(size);
    return true;
  }
  std::size_t at() const { return at_; }

 private:
  std::string_view data_;
  std::size_t at_ = 0;
};

// The whole of a memory file.
std::string ReadAll(int fd) {
  std::string text;
  const off_t size = lseek(fd, 0, SEEK_END);
  if (size <= 0) return text;
  text.resize(static_cast<std::size_t>(size));
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  return text;
}

// Everything the library has written to standard error since the last call,
// taken from the memory file standard error was sent to.
std::string TakeLibraryMessages(int fd) {
  std::fflush(stderr);
  std::string text = ReadAll(fd);
  if (ftruncate(fd, 0) != 0) text.clear();
  lseek(fd, 0, SEEK_SET);
  return text;
}

// Hands one piece to the library; true when it gave a regular entry.
bool ParsePiece(const std::vector<Source>& sources, const Job& job, std::string& piece_text, RecordWriter* out) {
  const Source& source = sources[job.source];
  piece_text.assign(source.text, job.piece.begin, job.piece.end - job.piece.begin);
  std::string tag = MessageTag(source.name);
  boolean status = 1;
  AST* ast = bt_parse_entry_s(piece_text.data(), tag.data(), job.piece.line, 0, &status);
  if (ast == nullptr) return false;
  if (!status || bt_entry_metatype(ast) != BTE_REGULAR) {
    bt_free_ast(ast);
    return false;
  }
  if (out != nullptr) {
    const char* type = bt_entry_type(ast);
    const char* key = bt_entry_key(ast);
    out->Text(type != nullptr ? type : "");
    out->Text(key != nullptr ? key : "");
    std::vector<std::pair<std::string, std::string>> fields;
    char* name = nullptr;
    for (AST* field = bt_next_field(ast, nullptr, &name); field != nullptr; field = bt_next_field(ast, field, &name)) {
      const char* value = bt_get_text(field);
      fields.emplace_back(AsciiLowered(name != nullptr ? name : ""), value != nullptr ? value : "");
    }
    out->Number(fields.size());
    std::size_t lists = 0;
    for (const auto& [field, value] : fields) {
      out->Text(field);
      out->Text(value);
      if (field == "author" || field == "editor") ++lists;
    }
    out->Number(lists);
    for (const auto& [field, value] : fields) {
      if (field != "author" && field != "editor") continue;
      out->Text(field);
      const std::vector<Name> names = SplitNames(value, source.name, job.piece.line);
      out->Number(names.size());
      for (const Name& n : names) {
        out->Text(n.first);
        out->Text(n.von);
        out->Text(n.last);
        out->Text(n.jr);
      }
    }
  }
  bt_free_ast(ast);
  return true;
}

// The reader process: the library set up afresh, the macros of the jobs
// before first defined again, then one record per job from first on.
[[noreturn]] void RunReader(const std::vector<Source>& sources, const std::vector<Job>& jobs, std::size_t first,
                            int out_fd) {
  // A reader that hangs is stopped; the parent then skips the job it was on.
  alarm(60);
  // The library leaves by exit(); the handlers and destructors this process
  // copied from its parent are not its own to run.
  std::atexit([] { _exit(4); });
  // A crash ends the reader quietly, without the handlers it inherited.
  for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(sig, SIG_DFL);
  const int messages = memfd_create("btparse-messages", 0);
  if (messages < 0 || dup2(messages, STDERR_FILENO) < 0) _exit(3);
  bt_initialize();
  // Field values with macros expanded, numbers as text, `#` pieces joined
  // and white space collapsed, as BibTeX hands them to a style.
  bt_set_stringopts(BTE_REGULAR, BTO_FULL);
  bt_set_stringopts(BTE_MACRODEF, BTO_MACRO);
  DefineMonths();
  std::string piece_text;
  bool parsed_any = false;
  for (std::size_t i = 0; i < first; ++i) {
    const Job& job = jobs[i];
    if (job.refused || job.failed || job.piece.type != "string") continue;
    if (!SpendMacroBudget(job.piece.end - job.piece.begin)) continue;
    parsed_any = true;
    ParsePiece(sources, job, piece_text, nullptr);
  }
  TakeLibraryMessages(messages);
  RecordWriter out;
  for (std::size_t i = first; i < jobs.size(); ++i) {
    const Job& job = jobs[i];
    out.Number(i);
    if (job.refused) {
      out.Number(0);
      out.Text("");
    } else if (job.piece.type == "string" && !SpendMacroBudget(job.piece.end - job.piece.begin)) {
      out.Number(2);
      out.Text("");
    } else {
      parsed_any = true;
      RecordWriter entry;
      const bool regular = ParsePiece(sources, job, piece_text, &entry);
      out.Number(regular ? 1 : 0);
      out.Text(TakeLibraryMessages(messages));
      if (regular) {
        out.Flush(out_fd);
        if (!entry.Flush(out_fd)) _exit(3);
      }
    }
    if (!out.Flush(out_fd)) _exit(3);
  }
  if (parsed_any) bt_parse_entry_s(nullptr, nullptr, 0, 0, nullptr);
  out.Number(kEndOfRecords);
  out.Flush(out_fd);
  _exit(0);
}

// Takes the records of one reader process into the database. Returns the
// index of the first job it did not finish.
std::size_t TakeRecords(std::string_view data, const std::vector<Source>& sources, std::vector<Job>& jobs,
                        std::size_t first, Database& database, std::string& messages, bool& finished) {
  RecordReader in(data);
  std::size_t next = first;
  finished = false;
  while (true) {
    std::uint64_t index = 0, kind = 0;
    if (!in.Number(index)) break;
    if (index == kEndOfRecords) {
      finished = next == jobs.size();
      break;
    }
    std::string text;
    if (index != next || !in.Number(kind) || !in.Text(text)) break;
    const Job& job = jobs[next];
    Entry entry;
    if (kind == 1) {
      std::uint64_t count = 0;
      if (!in.Text(entry.type) || !in.Text(entry.key) || !in.Number(count) || count > data.size()) break;
      entry.type = AsciiLowered(entry.type);
      bool whole = true;
      for (std::uint64_t f = 0; f < count && whole; ++f) {
        Field field;
        whole = in.Text(field.name) && in.Text(field.value);
        entry.fields.push_back(std::move(field));
      }
      if (!whole || !in.Number(count) || count > data.size()) break;
      for (std::uint64_t l = 0; l < count && whole; ++l) {
        NameList list;
        std::uint64_t names = 0;
        whole = in.Text(list.field) && in.Number(names) && names <= data.size();
        for (std::uint64_t n = 0; n < names && whole; ++n) {
          Name name;
          whole = in.Text(name.first) && in.Text(name.von) && in.Text(name.last) && in.Text(name.jr);
          list.names.push_back(std::move(name));
        }
        entry.names.push_back(std::move(list));
      }
      if (!whole) break;
    } else if (kind != 0 && kind != 2) {
      break;
    }
    // The job is complete: only now does it count.
    messages += text;
    const Source& source = sources[job.source];
    if (kind == 2) {
      database.problems.push_back(
          Problem{source.name, job.piece.line, "too many @string definitions for the reader; skipped"});
    } else if (kind == 1) {
      entry.file = source.name;
      entry.line = job.piece.line;
      entry.source.assign(source.text, job.piece.begin, job.piece.end - job.piece.begin);
      const std::string lower_key = AsciiLowered(entry.key);
      if (database.by_key.count(lower_key) != 0) {
        // BibTeX keeps the first and skips the repeated one.
        database.problems.push_back(Problem{source.name, job.piece.line, "repeated entry " + entry.key + "; skipped"});
      } else {
        database.by_key.emplace(lower_key, database.entries.size());
        database.entries.push_back(std::move(entry));
      }
    }
    ++next;
  }
  return next;
}

// Runs one reader process from job first and takes what it sends. Returns
// the index of the first job not finished; jobs.size() when all are.
std::size_t ReadInProcess(const std::vector<Source>& sources, std::vector<Job>& jobs, std::size_t first,
                          Database& database, std::string& messages) {
  // The records go to a memory file, not a pipe: the reader never waits
  // for the parent, and what it wrote before it died is still there.
  const int records = memfd_create("bib-records", MFD_CLOEXEC);
  if (records < 0) throw std::runtime_error("cannot read the .bib: no memory file");
  // What a sound reader writes is bounded by the input; past that it has
  // gone wrong and is stopped by the file size limit.
  std::size_t input = 0;
  for (const Source& source : sources) input += source.text.size();
  const std::size_t limit = 16 * input + (std::size_t{1} << 20);
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    close(records);
    throw std::runtime_error("cannot read the .bib: cannot start a process");
  }
  if (child == 0) {
    const rlimit size{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    setrlimit(RLIMIT_FSIZE, &size);
    RunReader(sources, jobs, first, records);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A size past the limit can only come from a reader gone wrong.
  std::string data = lseek(records, 0, SEEK_END) <= static_cast<off_t>(limit) ? ReadAll(records) : std::string();
  close(records);
  bool finished = false;
  const std::size_t next = TakeRecords(data, sources, jobs, first, database, messages, finished);
  return finished && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? jobs.size() : next;
}

// BibTeX's crossref: an entry lacking a field takes it from the entry it
// names, one level deep (the parent's own fields only).
void InheritCrossrefs(Database& database) {
  std::vector<std::vector<Field>> inherited(database.entries.size());
  for (std::size_t i = 0; i < database.entries.size(); ++i) {
    const Entry& child = database.entries[i];
    const std::string* crossref = child.FieldValue("crossref");
    if (crossref == nullptr) continue;
    const Entry* parent = database.Find(*crossref);
    if (parent == nullptr || parent == &child) continue;
    for (const Field& field : parent->fields) {
      if (field.inherited || field.name == "crossref") continue;
      if (child.FieldValue(field.name) == nullptr) inherited[i].push_back(Field{field.name, field.value, true});
    }
  }
  for (std::size_t i = 0; i < database.entries.size(); ++i)
    for (Field& field : inherited[i]) database.entries[i].fields.push_back(std::move(field));
}

// An inherited author or editor field takes its split names from the entry
// it came from.
void InheritNames(Database& database) {
  for (Entry& entry : database.entries) {
    const std::string* crossref = entry.FieldValue("crossref");
    if (crossref == nullptr) continue;
    const Entry* parent = database.Find(*crossref);
    if (parent == nullptr || parent == &entry) continue;
    for (const Field& field : entry.fields) {
      if (!field.inherited || (field.name != "author" && field.name != "editor")) continue;
      for (const NameList& list : parent->names)
        if (list.field == field.name) entry.names.push_back(list);
    }
  }
}

}  // namespace

const std::string* Entry::FieldValue(std::string_view name) const {
  for (const Field& field : fields)
    if (field.name == name) return &field.value;
  return nullptr;
}

const Entry* Database::Find(std::string_view key) const {
  const auto found = by_key.find(AsciiLowered(key));
  return found == by_key.end() ? nullptr : &entries[found->second];
}

Database ReadDatabase(const std::vector<Source>& sources) {
  Database database;
  std::vector<Job> jobs;
  for (std::size_t s = 0; s < sources.size(); ++s) {
    const Source& source = sources[s];
    Splitter splitter(source.text);
    while (std::optional<Piece> piece = splitter.Next()) {
      Job job{s, *piece};
      const auto refuse = [&](std::string message) {
        database.problems.push_back(Problem{source.name, job.piece.line, std::move(message)});
        job.refused = true;
      };
      // btparse's lexer takes a NUL byte for the end of its text.
      if (std::memchr(source.text.data() + piece->begin, '\0', piece->end - piece->begin) != nullptr)
        refuse("entry holds a NUL byte; skipped");
      else if (piece->fields > kMaxFields)
        refuse("entry has more than " + std::to_string(kMaxFields) + " fields; skipped");
      else if (piece->pieces > kMaxPieces)
        refuse("entry joins more than " + std::to_string(kMaxPieces) + " pieces with #; skipped");
      jobs.push_back(std::move(job));
    }
  }
  // The library exits or crashes on some malformed entries, so it reads in a
  // process of its own. When that process dies, the entry it was on is
  // reported and skipped, and a new one goes on after it.
  std::string messages;
  std::size_t next = 0;
  std::size_t deaths = 0;
  while (next < jobs.size()) {
    next = ReadInProcess(sources, jobs, next, database, messages);
    if (next == jobs.size()) break;
    Job& job = jobs[next];
    job.failed = true;
    database.problems.push_back(
        Problem{sources[job.source].name, job.piece.line, "entry could not be read; skipped"});
    ++next;
    if (++deaths == kMaxReaderDeaths && next < jobs.size()) {
      const Job& rest = jobs[next];
      database.problems.push_back(Problem{sources[rest.source].name, rest.piece.line,
                                          "too many entries could not be read; skipped from here on"});
      break;
    }
  }
  InheritCrossrefs(database);
  InheritNames(database);
  TakeMessages(messages, database);
  std::stable_sort(database.problems.begin(), database.problems.end(), [](const Problem& a, const Problem& b) {
    return a.file != b.file ? false : a.line < b.line;
  });
  return database;
}

std::optional<std::vector<Field>> FieldsFor(const Database& database, std::string_view key) {
  const Entry* entry = database.Find(key);
  if (entry == nullptr) return std::nullopt;
  return entry->fields;
}

}  // namespace quillmark::bib
