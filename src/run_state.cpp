/*
 * Keeps the bibliography's numbered slots, finds them by key, and writes console lines and the
 * messages of file failures. StartReading puts the cursor on slot 1; storing entries and sections
 * then moves it on, while NumberNextEntry derives a Number from the slot before. Changes that
 * could alter a lookup only drop the key index, and FindKey rebuilds it when next asked. Console
 * lines go to a caller's text or to standard output, where a failed write throws FileError.
 */
#include "run_state.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifndef QUILLMARK_CONTACT
#define QUILLMARK_CONTACT "quillmark@example.org"
#endif
#ifndef QUILLMARK_VERSION
#error "the build sets QUILLMARK_VERSION from the project's version"
#endif

namespace quillmark {

const double Version = QUILLMARK_VERSION;
const char* const ContactAddress = QUILLMARK_CONTACT;

namespace {

// Keys are short: eight bytes a step, each step mixed by a multiplication,
// and the whole mixed once more at the end, so that both the low bits (the
// cell) and the high bits (the tag) depend on every byte.
std::size_t HashKey(std::string_view key) {
  const char* const p = key.data();
  const std::size_t n = key.size();
  // The length joins the seed because the tail is padded with zeros: "a" and "a" plus a NUL byte
  // would otherwise hash alike.
  std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ n;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, sizeof word);
    h = (h ^ word) * 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 31;
  }
  std::uint64_t tail = 0;
  // At most seven bytes remain. An 11-byte key leaves three, placed at shifts 0, 8 and 16.
  for (std::size_t shift = 0; i < n; ++i, shift += 8) tail |= std::uint64_t{static_cast<unsigned char>(p[i])} << shift;
  h = (h ^ tail) * 0x94D049BB133111EBULL;
  h ^= h >> 30;
  h *= 0xBF58476D1CE4E5B9ULL;
  h ^= h >> 27;
  h *= 0x94D049BB133111EBULL;
  h ^= h >> 31;
  return static_cast<std::size_t>(h);
}
std::uint32_t TagOf(std::size_t hash) {
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(hash) >> 32);
}

// The stream's error flag can be set while errno is 0, and EIO then keeps the message from
// reporting success.
[[noreturn]] void ThrowConsoleFailure(int err) {
  throw FileError(DescribeFileFailure("cannot write", "standard output", err != 0 ? err : EIO));
}

}  // namespace

const RBook BookTable::kFreeSlot;

RBook& BookTable::GrowTo(std::int32_t slot) {
  // Checked before the subtraction: slot 0 would wrap to a huge index and the loop below would
  // keep adding chunks.
  if (slot < 1) throw std::out_of_range("table slot below 1");
  const auto index = static_cast<std::size_t>(slot) - 1;
  // Each slot is made free by its own constructors; zeroing the whole chunk
  // first, as value-initialisation would, only touches it twice.
  while (index / kChunk >= chunks_.size()) chunks_.emplace_back(new std::array<RBook, kChunk>);
  return (*chunks_[index / kChunk])[index % kChunk];
}

void BookTable::BuildKeyIndex() const {
  // A power of two, so that a mask can pick the cell, and at least twice the cursor, so that empty
  // cells remain to end each probe. A cursor of 20 gives 64 cells for at most 19 keys.
  std::size_t cells = 16;
  while (cells < 2 * static_cast<std::size_t>(cur_book_)) cells *= 2;
  key_index_.assign(cells, KeyCell{});
  const std::size_t mask = cells - 1;
  for (std::int32_t slot = 1; slot < cur_book_; ++slot) {
    if ((*this)[slot].Section) continue;
    const std::string& key = (*this)[slot].Key;
    const std::size_t hash = HashKey(key);
    const std::uint32_t tag = TagOf(hash);
    for (std::size_t cell = hash & mask;; cell = (cell + 1) & mask) {
      KeyCell& here = key_index_[cell];
      // Slots count from 1, so 0 marks an empty cell.
      if (here.slot == 0) {
        here = {slot, tag};
        break;
      }
      if (here.tag == tag && (*this)[here.slot].Key == key) break;  // the first slot wins
    }
  }
  indexed_cur_book_ = cur_book_;
  index_valid_ = true;
}

void BookTable::StartReading() {
  Slot(1).Number = 1;
  cur_book_ = 1;
  index_valid_ = false;
}

void BookTable::NumberNextEntry() {
  // At slot 1 the number set by StartReading stands. After a leading section, slot 2 gets 0 + 1 =
  // 1.
  if (cur_book_ > 1) Slot(cur_book_).Number = (*this)[cur_book_ - 1].Number + 1;
}

void BookTable::RegisterSection(Text label, Text title) {
  std::int32_t slot;
  if (cur_book_ == 1) {
    slot = 1;
    Slot(1).Number = 0;
    cur_book_ = 2;
    index_valid_ = false;
  } else {
    // Slot CurBook stays reserved for the entry still to be stored. With the cursor at 5 the
    // section goes into slot 6.
    slot = cur_book_ + 1;
    // Repeating the number lets the count run on past the section: if slots 5 and 6 both hold 4,
    // slot 7 gets 5.
    Slot(slot).Number = (*this)[cur_book_].Number;
  }
  RBook& book = Slot(slot);
  book.Key = SectionMarker;
  book.Anchor = std::move(label);
  book.Title = std::move(title);
  KeyWritten(slot);
}

void BookTable::StoreEntry(Text key, Text html) {
  RBook& book = Slot(cur_book_);
  book.Key = std::move(key);
  book.Html = std::move(html);
  // Sections registered ahead of the cursor are stepped over, so the next entry doesn't overwrite
  // them.
  ++cur_book_;
  while ((*this)[cur_book_].Key == SectionMarker) ++cur_book_;
  index_valid_ = false;
}

// Unlike RegisterSection, this fills the cursor's own slot and marks it by the Section flag, which
// keeps it out of the key index.
void BookTable::AppendSection(Text label, Text title) {
  RBook& book = Slot(cur_book_);
  book.Number = cur_book_ > 1 ? (*this)[cur_book_ - 1].Number : 0;
  book.Section = true;
  book.Anchor = std::move(label);
  book.Title = std::move(title);
  ++cur_book_;
  index_valid_ = false;
}

void BookTable::PickUpFirstSectionTitle(Text title) {
  if (cur_book_ == 2 && (*this)[1].Title.empty()) Slot(1).Title = std::move(title);
}

std::int32_t BookTable::FindKey(std::string_view key) const {
  if (!index_valid_ || indexed_cur_book_ != cur_book_) BuildKeyIndex();
  const std::size_t mask = key_index_.size() - 1;
  const std::size_t hash = HashKey(key);
  const std::uint32_t tag = TagOf(hash);
  for (std::size_t cell = hash & mask;; cell = (cell + 1) & mask) {
    const KeyCell& here = key_index_[cell];
    // An empty cell ends the probe, since BuildKeyIndex would have put the key there at the
    // latest.
    if (here.slot == 0) return 0;
    if (here.tag == tag && (*this)[here.slot].Key == key) return here.slot;
  }
}

void BookTable::Put(std::int32_t slot, RBook book) {
  Slot(slot) = std::move(book);
  KeyWritten(slot);
}

void BookTable::MoveCursor(std::int32_t cur_book) {
  cur_book_ = cur_book;
  // The index covers just the slots below the cursor, so moving it changes what can be found.
  index_valid_ = false;
}

void Console::Line(std::string_view line) {
  // Declared outside the branch because line views it until the write is done.
  std::string encoded;
  if (back_in_windows1251_) {
    charset::AppendUtf8BackToWindows1251(encoded, line);
    line = encoded;
  }
  if (capture_ != nullptr) {
    capture_->append(line);
    capture_->append("\r\n");
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fwrite("\r\n", 1, 2, stdout);
  // The error flag is sticky, so this also catches a failure of an earlier write.
  if (std::ferror(stdout) != 0) ThrowConsoleFailure(errno);
}

void Console::Note(std::string_view line) {
  if (capture_ != nullptr) {
    if (notes_ != nullptr) {
      notes_->append(line);
      notes_->append("\r\n");
    }
    return;
  }
  // After the lines written so far, where both streams go to one terminal.
  std::fflush(stdout);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fwrite("\r\n", 1, 2, stderr);
}

void Console::Error(int code, int subcode, std::string_view message) {
  std::string line = "[" + std::to_string(code) + ":" + std::to_string(subcode) + "] Error: ";
  line.append(message);
  Line(line);
}

void Console::Warning(int code, int subcode, std::string_view message) {
  std::string line = "[" + std::to_string(code) + ":" + std::to_string(subcode) + "] Warning: ";
  line.append(message);
  Line(line);
}

void FlushConsole() {
  // Cleared so that a leftover errno from an unrelated call isn't given as the reason.
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) ThrowConsoleFailure(errno);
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
