#include "bib/bib_database.h"
#include "base/text_search.h"

#include <btparse.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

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
// it is full. So the process keeps count of what it may still hand over:
// each macro definition costs at most its entry's size.
std::size_t g_macro_budget = 350000;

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
  bool closed = false;
  bool has_nul = false;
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
            piece.closed = true;
            ++i;
            break;
          }
        } else if (depth == 0 && c == '"') {
          quoted = !quoted;
        } else if (depth == 0 && !quoted) {
          if (c == ')' && close == ')') {
            piece.closed = true;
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

// btparse reports on standard error; while it reads, that stream goes into
// a memory file, read back when the reading is done.
class StderrCapture {
 public:
  StderrCapture() {
    std::fflush(stderr);
    fd_ = memfd_create("btparse-messages", 0);
    if (fd_ < 0) return;
    saved_ = dup(STDERR_FILENO);
    if (saved_ < 0 || dup2(fd_, STDERR_FILENO) < 0) {
      Restore();
      close(fd_);
      fd_ = -1;
    }
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  ~StderrCapture() {
    Restore();
    if (fd_ >= 0) close(fd_);
  }

  std::string Finish() {
    std::fflush(stderr);
    Restore();
    std::string text;
    if (fd_ < 0) return text;
    const off_t size = lseek(fd_, 0, SEEK_END);
    if (size <= 0) return text;
    text.resize(static_cast<std::size_t>(size));
    std::size_t got = 0;
    while (got < text.size()) {
      const ssize_t n = pread(fd_, text.data() + got, text.size() - got, static_cast<off_t>(got));
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    return text;
  }

 private:
  void Restore() {
    if (saved_ >= 0) {
      dup2(saved_, STDERR_FILENO);
      close(saved_);
      saved_ = -1;
    }
  }
  int fd_ = -1;
  int saved_ = -1;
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
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t stop = text.find('\n', start);
    if (stop == std::string_view::npos) stop = text.size();
    std::string_view line = text.substr(start, stop - start);
    start = stop + 1;
    if (line.empty()) continue;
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
  }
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
  static const char* const kMonths[][2] = {
      {"jan", "January"}, {"feb", "February"}, {"mar", "March"},     {"apr", "April"},
      {"may", "May"},     {"jun", "June"},     {"jul", "July"},      {"aug", "August"},
      {"sep", "September"}, {"oct", "October"}, {"nov", "November"}, {"dec", "December"}};
  for (const auto& month : kMonths) {
    if (!SpendMacroBudget(std::strlen(month[0]) + 1)) return;
    std::string macro = month[0];
    std::string text = month[1];
    bt_add_macro_text(macro.data(), text.data(), nullptr, 0);
  }
}

std::mutex& LibraryLock() {
  static std::mutex lock;
  return lock;
}

void ReadOne(const Source& source, Database& database) {
  Splitter splitter(source.text);
  std::string piece_text;
  std::string tag = MessageTag(source.name);
  bool parsed_any = false;
  while (std::optional<Piece> piece = splitter.Next()) {
    // btparse's lexer takes a NUL byte for the end of its text.
    piece->has_nul =
        std::memchr(source.text.data() + piece->begin, '\0', piece->end - piece->begin) != nullptr;
    const auto skip = [&](std::string message) {
      database.problems.push_back(Problem{source.name, piece->line, std::move(message)});
    };
    if (piece->has_nul) {
      skip("entry holds a NUL byte; skipped");
      continue;
    }
    if (piece->fields > kMaxFields) {
      skip("entry has more than " + std::to_string(kMaxFields) + " fields; skipped");
      continue;
    }
    if (piece->pieces > kMaxPieces) {
      skip("entry joins more than " + std::to_string(kMaxPieces) + " pieces with #; skipped");
      continue;
    }
    if (piece->type == "string" && !SpendMacroBudget(piece->end - piece->begin)) {
      skip("too many @string definitions for the reader; skipped");
      continue;
    }
    piece_text.assign(source.text, piece->begin, piece->end - piece->begin);
    boolean status = 1;
    parsed_any = true;
    AST* ast = bt_parse_entry_s(piece_text.data(), tag.data(), piece->line, 0, &status);
    if (ast == nullptr) continue;
    if (!status || bt_entry_metatype(ast) != BTE_REGULAR) {
      bt_free_ast(ast);
      continue;
    }
    Entry entry;
    const char* type = bt_entry_type(ast);
    const char* key = bt_entry_key(ast);
    entry.type = AsciiLowered(type != nullptr ? type : "");
    entry.key = key != nullptr ? key : "";
    entry.file = source.name;
    entry.line = piece->line;
    entry.source = piece_text;
    char* name = nullptr;
    for (AST* field = bt_next_field(ast, nullptr, &name); field != nullptr; field = bt_next_field(ast, field, &name)) {
      const char* value = bt_get_text(field);
      entry.fields.push_back(Field{AsciiLowered(name != nullptr ? name : ""), value != nullptr ? value : "", false});
    }
    bt_free_ast(ast);
    const std::string lower_key = AsciiLowered(entry.key);
    if (database.by_key.count(lower_key) != 0) {
      // BibTeX keeps the first and skips the repeated one.
      skip("repeated entry " + entry.key + "; skipped");
      continue;
    }
    database.by_key.emplace(lower_key, database.entries.size());
    database.entries.push_back(std::move(entry));
  }
  // Releases the string reader's state; asked when it holds none, the
  // library aborts.
  if (parsed_any) bt_parse_entry_s(nullptr, nullptr, 0, 0, nullptr);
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

void SplitAllNames(Database& database) {
  for (Entry& entry : database.entries) {
    for (const Field& field : entry.fields) {
      if (field.name != "author" && field.name != "editor") continue;
      entry.names.push_back(NameList{field.name, SplitNames(field.value, entry.file, entry.line)});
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
  const std::lock_guard<std::mutex> hold(LibraryLock());
  static std::once_flag initialized;
  std::call_once(initialized, [] {
    bt_initialize();
    // Field values with macros expanded, numbers as text, `#` pieces joined
    // and white space collapsed, as BibTeX hands them to a style.
    bt_set_stringopts(BTE_REGULAR, BTO_FULL);
    bt_set_stringopts(BTE_MACRODEF, BTO_MACRO);
  });
  Database database;
  bt_delete_all_macros();
  DefineMonths();
  {
    StderrCapture capture;
    for (const Source& source : sources) ReadOne(source, database);
    InheritCrossrefs(database);
    SplitAllNames(database);
    TakeMessages(capture.Finish(), database);
  }
  bt_delete_all_macros();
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
