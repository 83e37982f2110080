// The state of one conversion run, owned by the run and handed to the stages
// that use it: the settings read from the command line, the bibliography
// table with its slot rules, the console, and scratch storage for the rules.
//
// Every text is a byte string. The page is written in Windows-1251, or with
// /utf8 in UTF-8 (charset.h, page_charset.h); nothing else converts bytes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "input/charset.h"
#include "base/key_index.h"
#include "base/scratch.h"
#include "base/text_store.h"
#include "base/workers.h"

namespace quillmark {

using Text = std::string;

// The program's version, as the banner shows it; set by the build from the
// project's version.
extern const double Version;

// The maintainers' contact address shown in the banner and the usage text.
extern const char* const ContactAddress;

// The header template read when no /tpl= option names one.
inline constexpr std::string_view DefaultTemplateName = "html_head.txt";

// ---------------------------------------------------------------- settings

// What the command line asked for. Filled once while the command line is
// read; the run holds it read-only afterwards.
struct Settings {
  Text InFileName;
  Text OutFileName;
  Text TplFileName{DefaultTemplateName};
  bool TplNamed = false;  // given with /tpl=; otherwise the shipped template may stand in
  bool Silent = false;
  bool Debug = false;
  bool AnnOnly = false;
  bool ExcAnno = false;
  bool Utf8 = false;   // /utf8: the page, and so the letters made, in UTF-8
  bool Latex = false;  // /latex: entries read as full LaTeX
  bool Json = false;   // /json: the LaTeX reading's bibliography as a JSON document, in place of the page
  // A BibTeX database read for the page: its style (/style=), the further
  // .bib files (/bib=, in order) and the BibTeX program that /bibtex= names.
  Text Style;
  std::vector<Text> BibFiles;
  Text BibtexProgram;
  // /charset=: the charset the LaTeX reading takes its input in; without it
  // the input's bytes decide (charset::Weigh).
  std::optional<charset::InputCharset> InputCharset;
  // The input .bbl was made by this run from a .bib: the user never saw it,
  // so its lines are not echoed on the console.
  bool BblMadeFromBib = false;

  // Whether a run from a .bib reads the .bib files' fields beside BibTeX.
  // btparse takes about as long as BibTeX itself, so only a run that uses
  // the fields pays for them; every option that uses them joins here.
  bool NeedsBibFields() const { return Json || !FieldOption.empty(); }

  // The publication page (extensions, read as with /latex): the field whose
  // values group the entries (/group=), their order within a group
  // (/order=), numbers counting down (/number=reverse), the persons whose
  // names stand out (/highlight=), and what each entry shows of its fields:
  // links (/buttons), its abstract (/abstract), its BibTeX entry (/source),
  // its metadata for reference managers (/coins).
  Text Group;
  enum class OrderBy : std::uint8_t { Style, Newest, Oldest };
  OrderBy Order = OrderBy::Style;
  bool NumberReverse = false;
  std::vector<Text> Highlight;
  bool Buttons = false;
  bool Abstract = false;
  bool Source = false;
  bool Coins = false;
  // The first option given that reads the .bib's fields, as written, or
  // empty when none does.
  Text FieldOption;

  // The publication page (read as with /latex): /search adds the search box,
  // /fragment writes the bibliography's section alone, /title= and /lang=
  // name the page's title and language instead of the ones the
  // bibliography suggests.
  bool Search = false;
  bool Fragment = false;
  std::optional<Text> Title;
  Text Lang;

  // Any of these asks for the publication page's own head and layout in
  // place of the /latex table.
  bool Publication() const { return Search || Fragment || Title || !Lang.empty(); }

  charset::PageCharset Page() const {
    return Utf8 ? charset::PageCharset::Utf8 : charset::PageCharset::Windows1251;
  }
};

// ------------------------------------------------------- bibliography table

// The key that marks a section slot, in the default reading.
inline constexpr std::string_view SectionMarker = "empty";

// A slot: its texts are views into the table's store (or, for Key, the
// section marker), which keeps them for the table's life.
struct RBook {
  std::string_view Key;
  std::int32_t Number = 0;
  std::string_view Html;
  std::string_view Anchor;
  std::string_view Title;
};

// The slots of the table, numbered from 1, with the cursor CurBook and an
// index from keys to slots. Any slot number from 1 upwards can be read; a
// slot never written reads as free (empty texts and Number 0), and reading
// never grows the table. Every write goes through the slot rules below, so
// the key index always agrees with the slots.
class BookTable {
 public:
  BookTable() = default;
  BookTable(const BookTable&) = delete;
  BookTable& operator=(const BookTable&) = delete;

  // A copy of the slot's fields (views, so a copy costs little).
  RBook operator[](std::int32_t slot) const {
    const auto index = static_cast<std::size_t>(slot) - 1;  // slot 0 and below wrap to huge
    if (index / kChunk >= chunks_.size()) return RBook{};
    const Chunk& chunk = *chunks_[index / kChunk];
    const Core& core = chunk.core[index % kChunk];
    RBook book{core.Key, core.Number, core.Html, {}, {}};
    if (chunk.extra) {
      const Extra& extra = (*chunk.extra)[index % kChunk];
      book.Anchor = extra.Anchor;
      book.Title = extra.Title;
    }
    return book;
  }
  std::int32_t CurBook() const { return cur_book_; }

  // The slot rules, in the order a run uses them.
  void StartReading();                           // slot 1 numbered 1, CurBook 1
  void NumberNextEntry();                        // before an entry is read
  // The texts given are copied into the table's store.
  void RegisterSection(std::string_view label, std::string_view title);  // a \BibSection command
  // A converted entry. A long html's buffer is taken over rather than
  // copied (html is then left empty); otherwise html is left as it was, for
  // the caller to use again.
  void StoreEntry(std::string_view key, Text&& html);
  // The same for a key and a short html (at most TextStore::kLongText
  // bytes) that are copied already, into one of the table's own stores.
  void StoreKeptEntry(std::string_view key, std::string_view html);
  // A store of the table's own for such copies: each thread that converts
  // entries fills one of its own, so that copying happens on many threads.
  // Made on the calling thread before the others use them.
  TextStore& OwnStore(std::size_t which) {
    while (own_stores_.size() <= which) own_stores_.push_back(std::make_unique<TextStore>());
    return *own_stores_[which];
  }
  // The author and title captured while the entry that will take slot
  // CurBook is converted.
  void CaptureAuthor(std::string_view author) { ExtraOf(cur_book_).Anchor = store_.Keep(author); }
  void CaptureTitle(std::string_view title) { ExtraOf(cur_book_).Title = store_.Keep(title); }
  // A first section registered without its title takes the braced title a
  // later text starts with, while CurBook is 2 and slot 1's Title is empty.
  void PickUpFirstSectionTitle(std::string_view title);
  // The first slot from 1 to CurBook - 1 whose Key equals key, or 0; a
  // flagged section is never found.
  std::int32_t FindKey(std::string_view key) const;
  // The same slot's Number, or nothing when no slot is found. A large
  // bibliography's citations find their slots all over the table, so the
  // index keeps each slot's Number beside it (a slot below CurBook keeps
  // its Number while the index stands: every write that could change one
  // drops the index).
  std::optional<std::int32_t> NumberOfKey(std::string_view key) const;
  // Builds the index now where it is not standing, so that lookups until
  // the next change only read the table (and may run on several threads).
  void IndexKeys() const {
    if (!index_valid_ || indexed_cur_book_ != cur_book_) BuildKeyIndex();
  }
  // Hands a slot's HTML over to the writer, which writes each entry once.
  Text TakeHtml(std::int32_t slot);

  // A table state set up directly, for tests and fuzz targets; the texts
  // are copied.
  void Put(std::int32_t slot, const RBook& book);
  void MoveCursor(std::int32_t cur_book);

 private:
  // A slot's fields that every entry has, and those that only sections and
  // entries with a marked author or title have. Most bibliographies have
  // neither, and a slot of the first kind alone is half the size: the table
  // of a few thousand entries touches that much less new memory.
  struct Core {
    std::string_view Key;
    std::string_view Html;
    std::int32_t Number = 0;
    // For an Html the table took over whole: its place in the table's long
    // texts, plus one; 0 otherwise.
    std::uint32_t HtmlAlone = 0;
  };
  struct Extra {
    std::string_view Anchor;
    std::string_view Title;
  };
  static constexpr std::size_t kChunk = 256;
  struct Chunk {
    std::array<Core, kChunk> core;
    std::unique_ptr<std::array<Extra, kChunk>> extra;  // made at its first write
  };

  Core& Slot(std::int32_t slot) {  // grows the table up to slot
    const auto index = static_cast<std::size_t>(slot) - 1;
    if (index / kChunk < chunks_.size()) return chunks_[index / kChunk]->core[index % kChunk];
    return GrowTo(slot);
  }
  Core& GrowTo(std::int32_t slot);
  Extra& ExtraOf(std::int32_t slot);  // grows the table up to slot
  void KeyWritten(std::int32_t slot) {
    if (slot < cur_book_) index_valid_ = false;
  }
  void BuildKeyIndex() const;
  // Puts an entry's kept texts into slot CurBook and moves CurBook on.
  void Place(std::string_view key, std::string_view html, std::uint32_t alone);

  // Slots live in chunks of fixed size, so growing never moves the slots
  // that exist.
  std::vector<std::unique_ptr<Chunk>> chunks_;
  std::int32_t cur_book_ = 0;
  // The slots' texts. A long entry text is kept in the buffer it was built
  // in, unless that has much room to spare: copying it would hold it twice
  // for a moment, and the writer takes it back out to link it in place.
  TextStore store_;
  std::vector<std::unique_ptr<TextStore>> own_stores_;  // for StoreKeptEntry
  std::vector<Text> alone_;

  // Key -> first slot below CurBook holding it, keyed by views of the slots'
  // keys (slots never move). Rebuilt on the first lookup
  // after a change that can move a result: a Key written below CurBook, or
  // CurBook itself moving. Section titles converted while the page is
  // written register slots at CurBook + 1, which leaves the index valid.
  mutable KeyIndex key_index_;
  mutable std::int32_t indexed_cur_book_ = -1;
  mutable bool index_valid_ = false;
  // Slots looked through by lookups made without the index (FindKey).
  static constexpr std::size_t kScansBeforeIndex = 16;
  static constexpr std::size_t kMostScanned = std::size_t{1} << 16;
  mutable std::size_t scanned_ = 0;
};

// ----------------------------------------------------------------- console

// Console lines, each ended by CR LF: to standard output, or appended to a
// text that a caller holds (an in-memory run). A console line that standard
// output does not take ends the run as a failing file operation. Notes go to standard error, or
// to the caller's notes text (dropped when a capturing caller holds none).
class Console {
 public:
  Console() = default;
  explicit Console(std::string* capture, std::string* notes = nullptr) : capture_(capture), notes_(notes) {}

  void Line(std::string_view line);
  // "[code:subcode] Error: message".
  void Error(int code, int subcode, std::string_view message);
  // "[code:subcode] Warning: message".
  void Warning(int code, int subcode, std::string_view message);
  // "[code:subcode] Note: message", among the other console lines.
  void NumberedNote(int code, int subcode, std::string_view message);
  // A line about the run that changes nothing else in it.
  void Note(std::string_view line);

  // The lines from now on hold UTF-8 text decoded from an input in an 8-bit
  // charset (/utf8, /latex): they are written in that charset again, so that
  // the console shows the input's own bytes.
  void WriteBackIn(charset::InputCharset input) { back_in_ = input; }
  void WriteBackInWindows1251() { WriteBackIn(charset::InputCharset::Windows1251); }

 private:
  void Numbered(int code, int subcode, std::string_view kind, std::string_view message);

  std::string* capture_ = nullptr;
  std::string* notes_ = nullptr;
  charset::InputCharset back_in_ = charset::InputCharset::Utf8;
};

// "[107:0] Note: ..." when a charset judged from an input's bytes is not
// plain UTF-8: the charset it was read as, or the number of damaged
// sequences read as U+FFFD. Nothing for valid UTF-8.
void NoteInputCharset(Console& console, const charset::CharsetDecision& decision);

// --------------------------------------------------------------------- run

// Everything one run owns. The settings are fixed when the run is made.
struct Run {
  explicit Run(Settings run_settings = {}, Console run_console = {})
      : settings(std::move(run_settings)), console(run_console) {}
  // The same, with a large bibliography shared among this many threads.
  Run(Settings run_settings, Console run_console, std::size_t threads)
      : settings(std::move(run_settings)), console(run_console), workers(threads) {}
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  const Settings settings;
  BookTable table;
  Console console;
  Scratch scratch;
  // The threads a large bibliography's entries are shared among.
  Workers workers;

  // The working storage of one of the workers: the calling thread's is
  // scratch.
  Scratch& ScratchOf(std::size_t worker) {
    if (worker == 0) return scratch;
    if (worker_scratch_.size() < worker) worker_scratch_.resize(worker);
    std::unique_ptr<Scratch>& own = worker_scratch_[worker - 1];
    if (!own) own = std::make_unique<Scratch>();
    return *own;
  }
  // Whether a batch of entries may be shared among the workers: there are
  // several, and the input is large or of a size not known in advance.
  bool SharesWork() const { return workers.Count() > 1 && share_work_; }
  void ShareWorkFor(std::optional<std::size_t> input_bytes) {
    share_work_ = !input_bytes || *input_bytes >= Batch::kSharedInputBytes;
  }
  // Whether a batch of this many entries and bytes is shared among them.
  bool SharesBatch(std::size_t entries, std::size_t bytes) const {
    return SharesWork() && Batch::Parts(entries) > 1 && bytes >= Batch::kSharedBytes;
  }
  // Makes every worker's storage, before they run at once.
  void PrepareWorkers() {
    for (std::size_t worker = 1; worker < workers.Count(); ++worker) ScratchOf(worker);
  }

 private:
  std::vector<std::unique_ptr<Scratch>> worker_scratch_;
  bool share_work_ = true;
};

// ------------------------------------------------------------ file errors

// A failing file operation. The run ends with exit status 1 and this message
// on standard error.
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "what 'name': system reason", for a FileError.
std::string DescribeFileFailure(std::string_view what, std::string_view name, int err);
// The same with a reason of the program's own.
std::string DescribeFileFailure(std::string_view what, std::string_view name, std::string_view reason);

// Writes out the console lines standard output still holds. Throws FileError
// when standard output did not take them, now or since the run began.
void FlushConsole();

}  // namespace quillmark
