#include "run_state.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "spare_buffers.h"

#ifndef QUILLMARK_CONTACT
#define QUILLMARK_CONTACT "quillmark@example.org"
#endif

namespace quillmark {

Text InFileName;
Text OutFileName;
Text TplFileName = "html_head.txt";
bool TplNamed = false;
bool Silent = false;
bool Debug = false;
bool AnnOnly = false;
bool ExcAnno = false;
double Version = 0.291;

const char* const ContactAddress = QUILLMARK_CONTACT;

BookTable Books;
std::int32_t CurBook = 0;
std::string* ConsoleCapture = nullptr;

namespace {

// Key -> first slot below CurBook holding it: an open-addressing table of
// slot numbers (the keys stay in the slots). Rebuilt on the first lookup
// after a change that can move a result: a Key written below CurBook, or
// CurBook itself moving. Section titles converted while the page is written
// register slots at CurBook + 1, which leaves the index valid.
// Each cell also keeps the upper half of its key's hash, so a probe looks at
// a slot (far away in memory) only when that part matches.
struct KeyCell {
  std::int32_t slot = 0;  // 0 marks a free cell
  std::uint32_t tag = 0;
};
std::vector<KeyCell> key_index;
std::int32_t indexed_cur_book = -1;
bool index_valid = false;

std::size_t HashKey(std::string_view key) { return std::hash<std::string_view>{}(key); }
std::uint32_t TagOf(std::size_t hash) {
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(hash) >> 32);
}

void BuildKeyIndex() {
  std::size_t cells = 16;
  while (cells < 2 * static_cast<std::size_t>(CurBook)) cells *= 2;
  key_index.assign(cells, KeyCell{});
  const std::size_t mask = cells - 1;
  for (std::int32_t slot = 1; slot < CurBook; ++slot) {
    const std::string& key = Books[slot].Key;
    const std::size_t hash = HashKey(key);
    const std::uint32_t tag = TagOf(hash);
    for (std::size_t cell = hash & mask;; cell = (cell + 1) & mask) {
      KeyCell& here = key_index[cell];
      if (here.slot == 0) {
        here = {slot, tag};
        break;
      }
      if (here.tag == tag && Books[here.slot].Key == key) break;  // the first slot wins
    }
  }
  indexed_cur_book = CurBook;
  index_valid = true;
}

void KeyWritten(std::int32_t slot) {
  if (slot < CurBook) index_valid = false;
}

}  // namespace

RBook& BookTable::Grow(std::int32_t slot) {
  if (slot < 1) throw std::out_of_range("table slot below 1");
  const auto index = static_cast<std::size_t>(slot - 1);
  while (index / kChunk >= chunks_.size()) chunks_.push_back(std::make_unique<std::array<RBook, kChunk>>());
  return (*chunks_[index / kChunk])[index % kChunk];
}

void ResetRunState() {
  InFileName.clear();
  OutFileName.clear();
  TplFileName = "html_head.txt";
  TplNamed = false;
  Silent = Debug = AnnOnly = ExcAnno = false;
  Version = 0.291;
  Books.Clear();
  CurBook = 0;
  ConsoleCapture = nullptr;
  key_index.clear();
  index_valid = false;
}

void StartReading() {
  Books[1].Number = 1;
  CurBook = 1;
  index_valid = false;
}

void NumberNextEntry() {
  if (CurBook > 1) Books[CurBook].Number = Books[CurBook - 1].Number + 1;
}

void RegisterSection(Text label, Text title) {
  std::int32_t slot;
  if (CurBook == 1) {
    slot = 1;
    Books[1].Number = 0;
    CurBook = 2;
    index_valid = false;
  } else {
    slot = CurBook + 1;
    Books[slot].Number = Books[CurBook].Number;
  }
  RBook& book = Books[slot];
  book.Key = SectionMarker;
  book.Anchor = std::move(label);
  book.Title = std::move(title);
  KeyWritten(slot);
}

void StoreEntry(Text key, Text html) {
  RBook& book = Books[CurBook];
  // The texts stay until the end of the run, so they are kept in copies of
  // their exact size (a short key then fits in the slot itself), and the
  // conversion's roomier buffers go back for the next entry. A text with
  // little room to spare is kept as it is: copying a huge one would cost
  // more memory than it gives back.
  const auto keep = [](Text& stored, Text& text) {
    if (text.capacity() - text.size() <= text.size() / 8 && text.capacity() > std::size_t{1} << 20) {
      stored = std::move(text);
    } else {
      stored = Text(text);
      GiveBack(std::move(text));
    }
  };
  keep(book.Key, key);
  keep(book.Html, html);
  ++CurBook;
  while (Books[CurBook].Key == SectionMarker) ++CurBook;
  index_valid = false;
}

std::int32_t FindKey(std::string_view key) {
  if (!index_valid || indexed_cur_book != CurBook) BuildKeyIndex();
  const std::size_t mask = key_index.size() - 1;
  const std::size_t hash = HashKey(key);
  const std::uint32_t tag = TagOf(hash);
  for (std::size_t cell = hash & mask;; cell = (cell + 1) & mask) {
    const KeyCell& here = key_index[cell];
    if (here.slot == 0) return 0;
    if (here.tag == tag && Books[here.slot].Key == key) return here.slot;
  }
}

void ConsoleLine(std::string_view line) {
  if (ConsoleCapture != nullptr) {
    ConsoleCapture->append(line);
    ConsoleCapture->append("\r\n");
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fwrite("\r\n", 1, 2, stdout);
}

void ReportError(int code, int subcode, std::string_view message) {
  std::string line = "[" + std::to_string(code) + ":" + std::to_string(subcode) + "] Error: ";
  line.append(message);
  ConsoleLine(line);
}

std::string DescribeFileFailure(std::string_view what, std::string_view name, int err) {
  return DescribeFileFailure(what, name, std::string_view(std::strerror(err)));
}

std::string DescribeFileFailure(std::string_view what, std::string_view name, std::string_view reason) {
  std::string text = "I/O error: ";
  text.append(what);
  text.append(" '");
  text.append(name);
  text.append("': ");
  text.append(reason);
  return text;
}

}  // namespace quillmark
