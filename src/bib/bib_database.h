// A BibTeX database as the .bib file says it: each entry's type, key, line,
// fields (macros expanded, `#` pieces joined, crossref fields inherited),
// names split into their parts, and the entry's own text as written.
//
// The fields are read with btparse (the C library under Text::BibTeX). The
// library keeps global state (its macro table, its lexer), exits or crashes
// on some malformed entries and overflows a fixed stack on entries with many
// fields, so it runs in a process of its own and is handed one entry at a
// time, cut out and checked here first; an entry it dies on is reported and
// skipped.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quillmark::bib {

struct Name {
  std::string first, von, last, jr;
};

struct Field {
  std::string name;  // lower case, as BibTeX compares them
  std::string value;
  bool inherited = false;  // taken from the crossref'd entry
};

struct NameList {
  std::string field;  // "author", "editor"
  std::vector<Name> names;
};

struct Entry {
  std::string type;  // lower case
  std::string key;   // as written
  std::string file;  // the .bib it came from, as the user named it
  int line = 0;      // of its `@`
  std::vector<Field> fields;  // in the order written, inherited ones after
  std::vector<NameList> names;
  std::string source;  // the entry's text from its `@` to its closing delimiter

  const std::string* FieldValue(std::string_view name) const;
};

// Something the reading could not take, with where it is.
struct Problem {
  std::string file;
  int line = 0;
  std::string message;
};

// One .bib file's text, already in UTF-8, with the name shown to the user.
struct Source {
  std::string name;
  std::string text;
};

struct Database {
  std::vector<Entry> entries;  // in the order of the files and within each file
  std::vector<Problem> problems;

  // The entry with this key (BibTeX compares keys without case), or null.
  const Entry* Find(std::string_view key) const;

  std::unordered_map<std::string, std::size_t> by_key;  // lower-case key -> first entry
};

// Reads the files in order, as BibTeX reads several \bibdata files: macros
// defined in one are known in the next. Malformed entries are reported in
// problems and left out; the rest are read.
Database ReadDatabase(const std::vector<Source>& sources);

// The fields of the entry with this key, or nothing when the database has
// no such entry.
std::optional<std::vector<Field>> FieldsFor(const Database& database, std::string_view key);

}  // namespace quillmark::bib
