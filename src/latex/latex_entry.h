// The /latex reading of one bibliography entry: a pure function from the
// entry's LaTeX text (UTF-8) to inline content of the model (UTF-8 text,
// every style, link and part it opens closed), with the sections the entry
// starts and the commands it did not know.
//
// It writes no console lines and knows no output: the bibliography reading
// (latex_bibliography.h) records what it returns, a renderer writes it.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "input/charset.h"
#include "model/bibliography.h"

namespace quillmark::latex {

// A command defined by the bibliography's preamble.
struct Definition {
  int params = 0;            // 0 to 9
  bool has_default = false;  // the first parameter is optional, with this default
  bool at_letter = false;    // defined where "@" was a letter (\makeatletter)
  std::string default_argument;
  // \def's parameter text: what must stand before #1, and the text that
  // ends each delimited argument (\def\f[#1]#2{...}: "[", then "]" for #1).
  std::string prefix;
  std::array<std::string, 9> delimiters{};
  std::string body;
  // The length of an expansion is fixed_length plus, for each k, uses[k]
  // times the length of argument k + 1: known before it is made.
  std::size_t fixed_length = 0;
  std::array<std::size_t, 9> uses{};
};

struct SectionFound;

// Tables by command name, asked with the name where it stands in the text
// (a string_view) rather than a copy of it.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};
template <typename Value>
using NameMap = std::unordered_map<std::string, Value, NameHash, std::equal_to<>>;

class Definitions {
 public:
  // Takes the \def, \newcommand, \renewcommand, \providecommand and \let
  // of the text that its conditionals let through (\ifx\foo\undefined finds
  // a command undefined where LaTeX and the reading know none), its \newif
  // switches, and, where sections is given, every \BibSection outside a
  // definition's body.
  void Read(std::string_view preamble, std::vector<SectionFound>* sections = nullptr);
  // A definition made by name; keeps_existing for \providecommand's forms.
  void Add(const std::string& name, Definition definition, bool keeps_existing);
  const Definition* Find(std::string_view name) const;
  std::size_t Size() const { return map_.size(); }
  // The switches of \newif (\if@foo has the name "@foo"), as the preamble
  // leaves them.
  const NameMap<bool>& Switches() const { return switches_; }
  // Whether the preamble leaves "@" a letter (a \makeatletter inside the
  // environment holds for its entries too, as in REVTeX's styles).
  bool AtLetter() const { return at_letter_; }

 private:
  NameMap<Definition> map_;
  NameMap<bool> switches_;
  bool at_letter_ = false;
};

struct EntryOptions {
  bool hide_annotations = false;  // /excanno: annotations as hidden parts
  // The bytes that ^^xx codes stand for are in the input's own charset (in
  // UTF-8 a damaged piece shows as U+FFFD).
  charset::InputCharset input_charset = charset::InputCharset::Utf8;
  // The text stands inside a link (a mark): an element cannot hold another
  // of its kind, so its links show as their text.
  bool inside_link = false;
};

struct SectionFound {
  std::string label;  // as written
  std::string title;  // LaTeX, as written
};

struct UnknownCommand {
  std::string name;  // with its backslash
  std::size_t count = 0;
};

// Commands counted by name, in the order first met. One text may hold a
// hundred thousand different ones, so they are found through a hash table
// (open addressing over the list, which a run of a few grows little).
class CommandCounts {
 public:
  // Counts count more uses of the command named name (without its backslash).
  void Add(std::string_view name, std::size_t count = 1);
  // Counts the commands of another list (a TakeList's), in its order.
  void AddAll(const std::vector<UnknownCommand>& list);
  const std::vector<UnknownCommand>& List() const { return list_; }
  // The list, after which the counts start again from nothing.
  std::vector<UnknownCommand> TakeList();

 private:
  // Eight bytes a slot, so that a hundred thousand names take a table of
  // 2 MiB: the hash's high half tells most names apart without reading them.
  struct Slot {
    std::uint32_t tag = 0;    // the hash's high 32 bits
    std::uint32_t index = 0;  // in list_, plus one; 0 marks a free slot
  };
  void Grow();
  void Place(std::size_t hash, std::size_t index);  // into a free slot

  std::vector<UnknownCommand> list_;
  std::vector<std::size_t> hashes_;  // of list_'s names, for growing
  std::vector<Slot> slots_;          // a power of two of them, at most half taken
};

// A scheme no link was made for ("javascript:") and how often it was met.
struct RefusedScheme {
  std::string scheme;
  std::size_t count = 0;
};

struct EntryResult {
  model::Inline content;
  std::vector<SectionFound> sections;
  std::vector<UnknownCommand> unknown;  // in the order first met
  std::vector<RefusedScheme> refused;   // in the order first met
  bool expansion_stopped = false;       // the expansion allowance ran out
};

// The text that expansion of preamble definitions may add to one entry:
// the entry's own length plus this many bytes. Past it, the rest of the
// entry is read without expanding.
inline constexpr std::size_t kExpansionAllowance = std::size_t{64} * 1024;
// The same for all texts of one file together (its entries, labels and
// section titles): the file's length plus this many bytes, so that many
// small entries cannot each take the allowance of one.
inline constexpr std::size_t kFileExpansionAllowance = std::size_t{1} << 20;

EntryResult ReadEntry(std::string_view text, const Definitions& definitions, const EntryOptions& options);

// ReadEntry for one text after another: the reader keeps its working
// storage from one to the next.
class Reader {
 public:
  Reader();
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  EntryResult Read(std::string_view text, const Definitions& definitions, const EntryOptions& options);
  // The same, with the commands it does not know counted into unknown (a
  // whole run's counts) rather than listed in the result.
  EntryResult Read(std::string_view text, const Definitions& definitions, const EntryOptions& options,
                   CommandCounts& unknown);
  // From now on all texts read together may add at most this much by
  // expansion; a text that meets the end stops as at its own allowance.
  void LimitExpansion(std::size_t bytes);
  // What the texts read from now on may still add.
  std::size_t ExpansionLeft() const;
  // Takes back a content that was read and copied elsewhere, for the next
  // text to be built in.
  void GiveBack(model::Inline&& content);

  struct Storage;

 private:
  std::unique_ptr<Storage> storage_;
};

// "\bibitem", an optional [label] (braces inside it are kept, and it may
// span lines) and the braced key, at the start of text; comments may stand
// between them (ACM writes "]%" and the key on the next line). Or harvard's
// "\harvarditem[short]{long}{year}{key}", whose names and year cite it.
struct ItemHead {
  bool has_label = false;
  std::string label;  // LaTeX, as written
  std::string key;
  std::size_t body = 0;  // where the entry's text starts
  bool harvard = false;
  std::string short_names;  // harvard: LaTeX, as written (the long names where there is no [short])
  std::string long_names;
  std::string year;
};
ItemHead ReadItemHead(std::string_view text);

// What an entry's mark shows for its label: the label read as LaTeX, its
// annotations shown, without links (the mark stands in a link of its own).
model::Inline ReadMark(std::string_view label, const Definitions& definitions, const EntryOptions& options);
// The same read by reader, within the expansion it still allows.
model::Inline ReadMark(std::string_view label, const Definitions& definitions, const EntryOptions& options,
                       Reader& reader);

// What a label says, as the style packages read it.
enum class LabelShape : std::uint8_t {
  Plain,           // a label to show: "Knu81", "Aamport, 1986c"
  Number,          // digits only
  Natbib,          // natbib's "short(year)long"
  CiteAuthorYear,  // chicago's and apacite's \citeauthoryear{long}{short}{year}, or {names}{year}
  Jurabib,         // jurabib's four groups of fields: no label in the list
};
struct LabelParts {
  LabelShape shape = LabelShape::Plain;
  bool apacite = false;  // the year is apacite's (\APACyear)
  bool two_parts = false;  // \citeauthoryear{names}{year}: jneurosci's and klunamed's
  std::string short_names;  // LaTeX, as written
  std::string long_names;
  std::string year;
};
LabelParts SplitLabel(std::string_view label);

}  // namespace quillmark::latex
