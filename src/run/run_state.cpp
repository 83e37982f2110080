#include "run/run_state.h"

#include <algorithm>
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

[[noreturn]] void ThrowConsoleFailure(int err) {
  throw FileError(DescribeFileFailure("cannot write", "standard output", err != 0 ? err : EIO));
}

}  // namespace

BookTable::Core& BookTable::GrowTo(std::int32_t slot) {
  if (slot < 1) throw std::out_of_range("table slot below 1");
  const auto index = static_cast<std::size_t>(slot) - 1;
  // Each slot is made free by its own constructors; zeroing the whole chunk
  // first, as value-initialisation would, only touches it twice.
  while (index / kChunk >= chunks_.size()) chunks_.emplace_back(new Chunk);
  return chunks_[index / kChunk]->core[index % kChunk];
}

BookTable::Extra& BookTable::ExtraOf(std::int32_t slot) {
  Slot(slot);
  const auto index = static_cast<std::size_t>(slot) - 1;
  Chunk& chunk = *chunks_[index / kChunk];
  if (!chunk.extra) chunk.extra.reset(new std::array<Extra, kChunk>);
  return (*chunk.extra)[index % kChunk];
}

void BookTable::BuildKeyIndex() const {
  key_index_.Reset(static_cast<std::size_t>(cur_book_));
  // The first slot of a key wins.
  for (std::int32_t slot = 1; slot < cur_book_; ++slot)
    key_index_.Add((*this)[slot].Key, static_cast<std::uint32_t>(slot),
                   static_cast<std::uint32_t>((*this)[slot].Number));
  indexed_cur_book_ = cur_book_;
  index_valid_ = true;
}

void BookTable::StartReading() {
  Slot(1).Number = 1;
  cur_book_ = 1;
  index_valid_ = false;
}

void BookTable::NumberNextEntry() {
  if (cur_book_ > 1) Slot(cur_book_).Number = (*this)[cur_book_ - 1].Number + 1;
}

void BookTable::RegisterSection(std::string_view label, std::string_view title) {
  std::int32_t slot;
  if (cur_book_ == 1) {
    slot = 1;
    Slot(1).Number = 0;
    cur_book_ = 2;
    index_valid_ = false;
  } else {
    slot = cur_book_ + 1;
    Slot(slot).Number = (*this)[cur_book_].Number;
  }
  Slot(slot).Key = SectionMarker;
  Extra& extra = ExtraOf(slot);
  extra.Anchor = store_.Keep(label);
  extra.Title = store_.Keep(title);
  KeyWritten(slot);
}

void BookTable::StoreEntry(std::string_view key, Text&& html) {
  const std::string_view kept_key = store_.Keep(key);
  if (html.size() > TextStore::kLongText && html.capacity() - html.size() <= html.size() / 8) {
    const std::string_view kept = alone_.emplace_back(std::move(html));
    html.clear();
    Place(kept_key, kept, static_cast<std::uint32_t>(alone_.size()));
  } else {
    Place(kept_key, store_.Keep(html), 0);
  }
}

void BookTable::StoreKeptEntry(std::string_view key, std::string_view html) { Place(key, html, 0); }

void BookTable::Place(std::string_view key, std::string_view html, std::uint32_t alone) {
  Core& book = Slot(cur_book_);
  book.Key = key;
  book.Html = html;
  book.HtmlAlone = alone;
  ++cur_book_;
  while ((*this)[cur_book_].Key == SectionMarker) ++cur_book_;
  index_valid_ = false;
}

void BookTable::PickUpFirstSectionTitle(std::string_view title) {
  if (cur_book_ == 2 && (*this)[1].Title.empty()) ExtraOf(1).Title = store_.Keep(title);
}

Text BookTable::TakeHtml(std::int32_t slot) {
  Core& book = Slot(slot);
  Text html = book.HtmlAlone != 0 ? std::move(alone_[book.HtmlAlone - 1]) : Text(book.Html);
  book.Html = {};
  book.HtmlAlone = 0;
  return html;
}

std::optional<std::int32_t> BookTable::NumberOfKey(std::string_view key) const {
  if (index_valid_ && indexed_cur_book_ == cur_book_) {
    const KeyIndex::Found found = key_index_.Lookup(key);
    if (found.value == 0) return std::nullopt;
    return static_cast<std::int32_t>(found.beside);
  }
  const std::int32_t slot = FindKey(key);  // through the slots, or the index it builds
  if (slot == 0) return std::nullopt;
  return (*this)[slot].Number;
}

std::int32_t BookTable::FindKey(std::string_view key) const {
  if (!index_valid_ || indexed_cur_book_ != cur_book_) {
    // Most bibliographies cite a handful of keys, if any: a few lookups go
    // through the slots instead, which costs less than a block per key for
    // the index. The scans add up to at most kScansBeforeIndex times the
    // table, so that every run of lookups stays linear, and to at most
    // kMostScanned slots, past which a large table's slots no longer stay
    // in the cache from one scan to the next; then the index is built.
    const auto slots = static_cast<std::size_t>(cur_book_ > 1 ? cur_book_ - 1 : 0);
    if (scanned_ + slots <= std::min(kScansBeforeIndex * slots, kMostScanned)) {
      scanned_ += slots;
      for (std::int32_t slot = 1; slot < cur_book_; ++slot)
        if ((*this)[slot].Key == key) return slot;
      return 0;
    }
    BuildKeyIndex();
  }
  return static_cast<std::int32_t>(key_index_.Find(key));
}

void BookTable::Put(std::int32_t slot, const RBook& book) {
  Core& kept = Slot(slot);
  kept.Key = book.Key == SectionMarker ? SectionMarker : store_.Keep(book.Key);
  kept.Number = book.Number;
  kept.Html = store_.Keep(book.Html);
  kept.HtmlAlone = 0;
  const Chunk& chunk = *chunks_[(static_cast<std::size_t>(slot) - 1) / kChunk];
  if (chunk.extra || !book.Anchor.empty() || !book.Title.empty()) {
    Extra& extra = ExtraOf(slot);
    extra.Anchor = store_.Keep(book.Anchor);
    extra.Title = store_.Keep(book.Title);
  }
  KeyWritten(slot);
}

void BookTable::MoveCursor(std::int32_t cur_book) {
  cur_book_ = cur_book;
  index_valid_ = false;
}

void Console::Line(std::string_view line) {
  std::string encoded;
  if (back_in_ != charset::InputCharset::Utf8) {
    charset::AppendUtf8BackTo(encoded, line, back_in_);
    line = encoded;
  }
  if (capture_ != nullptr) {
    capture_->append(line);
    capture_->append("\r\n");
    return;
  }
  // One thread writes the console: the stream needs no lock, which a run
  // with many lines (one per section) would take twice a line.
  fwrite_unlocked(line.data(), 1, line.size(), stdout);
  fwrite_unlocked("\r\n", 1, 2, stdout);
  if (ferror_unlocked(stdout) != 0) ThrowConsoleFailure(errno);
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

void Console::Numbered(int code, int subcode, std::string_view kind, std::string_view message) {
  std::string line = "[" + std::to_string(code) + ":" + std::to_string(subcode) + "] ";
  line.append(kind);
  line.append(": ");
  line.append(message);
  Line(line);
}

void Console::Error(int code, int subcode, std::string_view message) { Numbered(code, subcode, "Error", message); }

void Console::Warning(int code, int subcode, std::string_view message) {
  Numbered(code, subcode, "Warning", message);
}

void Console::NumberedNote(int code, int subcode, std::string_view message) {
  Numbered(code, subcode, "Note", message);
}

void NoteInputCharset(Console& console, const charset::CharsetDecision& decision) {
  if (decision.valid_utf8) return;
  if (decision.charset == charset::InputCharset::Utf8) {
    const std::size_t n = decision.damaged;
    console.NumberedNote(107, 0,
                         "The input is UTF-8 with " + std::to_string(n) +
                             (n == 1 ? " damaged sequence" : " damaged sequences") + ", read as U+FFFD.");
  } else {
    console.NumberedNote(
        107, 0, "The input is not UTF-8; read as " + std::string(charset::DisplayName(decision.charset)) + ".");
  }
}

void FlushConsole() {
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
