#include "input/line_reader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "input/charset.h"
#include "run/run_state.h"
#include "base/text_search.h"

namespace quillmark {

namespace {
constexpr std::size_t kChunk = 1 << 16;
constexpr char kEndOfText = EndOfTextByte;

// The first LF, CR or 0x1A in [from, end), or end.
const char* FirstLineStop(const char* from, const char* end) {
  const std::size_t at =
      FirstByteAmong<'\n', '\r', kEndOfText>(std::string_view(from, static_cast<std::size_t>(end - from)));
  return at == std::string_view::npos ? end : from + at;
}
}  // namespace

LineReader::LineReader(std::FILE* file, std::string name) : file_(file), name_(std::move(name)) {}

LineReader::LineReader(std::string_view bytes)
    : memory_(true), cur_(bytes.data()), end_(bytes.data() + bytes.size()) {}

LineReader::LineReader(LineReader&& other) noexcept { Swap(other); }

LineReader& LineReader::operator=(LineReader&& other) noexcept {
  if (this != &other) {
    Close();
    Swap(other);
  }
  return *this;
}

LineReader::~LineReader() { Close(); }

void LineReader::Swap(LineReader& other) noexcept {
  std::swap(file_, other.file_);
  std::swap(name_, other.name_);
  std::swap(memory_, other.memory_);
  std::swap(cur_, other.cur_);
  std::swap(end_, other.end_);
  std::swap(odd_, other.odd_);
  std::swap(buffer_, other.buffer_);
  std::swap(capacity_, other.capacity_);
  std::swap(census_, other.census_);
  std::swap(limit_, other.limit_);
  std::swap(taken_, other.taken_);
  std::swap(refusal_, other.refusal_);
}

std::optional<std::size_t> LineReader::SizeLeft() const {
  const auto held = static_cast<std::size_t>(end_ - cur_);
  if (memory_ || file_ == nullptr) return held;
  struct stat info {};
  if (::fstat(::fileno(file_), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  const long at = std::ftell(file_);
  if (at < 0 || info.st_size < at) return std::nullopt;
  return held + static_cast<std::size_t>(info.st_size - at);
}

LineReader LineReader::Open(const std::string& name, std::string_view what) {
  if (name.empty()) return LineReader(stdin, "standard input");
  std::FILE* file = std::fopen(name.c_str(), "rb");
  if (file == nullptr) throw FileError(DescribeFileFailure("cannot open " + std::string(what), name, errno));
  return LineReader(file, name);
}

void LineReader::LimitTo(std::size_t bytes, std::string_view what, std::string_view reason) {
  limit_ = bytes;
  refusal_ = DescribeFileFailure(what, name_, reason);
  struct stat st {};
  const bool longer = memory_ ? static_cast<std::size_t>(end_ - cur_) > bytes
                              : file_ != nullptr && ::fstat(::fileno(file_), &st) == 0 &&
                                    S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) > bytes;
  if (longer) throw FileError(refusal_);
}

void LineReader::Close() {
  if (file_ != nullptr && file_ != stdin) std::fclose(file_);
  file_ = nullptr;
  memory_ = false;
  cur_ = end_ = odd_ = nullptr;
  // The chunk goes back at once: the page's own buffer, made next, then
  // takes memory already in use rather than pages touched anew.
  buffer_.reset();
}

bool LineReader::Refill() {
  if (file_ == nullptr) return false;
  if (buffer_ == nullptr) {
    // A chunk, or a little more than a smaller file: the template and short
    // bibliographies need not touch a whole chunk of memory. The bytes are
    // left as they are until read into.
    capacity_ = kChunk;
    struct stat st {};
    if (::fstat(::fileno(file_), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
        static_cast<std::size_t>(st.st_size) < kChunk) {
      capacity_ = static_cast<std::size_t>(st.st_size) + 1;
    }
    buffer_ = std::make_unique_for_overwrite<char[]>(capacity_);
  }
  const std::size_t got = std::fread(buffer_.get(), 1, capacity_, file_);
  if (got == 0) {
    if (std::ferror(file_)) {
      const int err = errno != 0 ? errno : EIO;
      throw FileError(DescribeFileFailure("cannot read", name_, err));
    }
    return false;
  }
  taken_ += got;
  if (taken_ > limit_) throw FileError(refusal_);
  cur_ = buffer_.get();
  end_ = cur_ + got;
  odd_ = nullptr;
  return true;
}

void LineReader::ReadLine(std::string& line) {
  // The usual line lies whole in the buffer, ended by a LF or CR LF, with no
  // other CR or 0x1A in it: one scan and one copy.
  if (cur_ != end_ && *cur_ != kEndOfText) {
    const char* const stop = FirstLineStop(cur_, end_);
    const char* next = nullptr;
    if (stop != end_) {
      if (*stop == '\n') {
        next = stop + 1;
      } else if (*stop == '\r' && end_ - stop > 1 && stop[1] == '\n') {
        next = stop + 2;
      }
    }
    if (next != nullptr) {
      line.assign(cur_, stop);
      cur_ = next;
      if (census_ != nullptr) census_->FeedLine(line);
      return;
    }
  }
  line.clear();
  AppendLine(line);
  if (census_ != nullptr) census_->FeedLine(line);
}

void LineReader::AppendLine(std::string& line) {
  bool started = false;  // any byte of this physical line consumed
  while (Fill()) {
    if (*cur_ == kEndOfText) {
      // At the very start of a line it ends the input and stays in place for
      // AtEnd. Inside a line it ends the line, and the rest of the physical
      // line up to its LF is skipped.
      if (!started) return;
      while (Fill()) {
        const void* lf = std::memchr(cur_, '\n', static_cast<std::size_t>(end_ - cur_));
        if (lf != nullptr) {
          cur_ = static_cast<const char*>(lf) + 1;
          return;
        }
        cur_ = end_;
      }
      return;
    }
    started = true;
    // Copy the run of ordinary bytes in one go: up to the line feed, or to a
    // CR or 0x1A before it.
    const char* const stop = FirstLineStop(cur_, end_);
    line.append(cur_, stop);
    cur_ = stop;
    if (cur_ == end_) continue;  // the chunk ends inside the line
    // A LF ends the line; a CR is dropped, which also covers CR LF; a 0x1A is
    // dealt with above.
    if (*cur_ == '\n') {
      ++cur_;
      return;
    }
    if (*cur_ == '\r') ++cur_;
  }
}

std::size_t LineReader::AppendLinesThrough(std::string& text, const Finder& pattern) {
  return AppendLines(text, &pattern, true);
}

void LineReader::AppendAllLines(std::string& text) { AppendLines(text, nullptr, false); }

std::size_t LineReader::AppendLines(std::string& text, const Finder* pattern, bool lf_before) {
  constexpr std::size_t npos = std::string_view::npos;
  while (!AtEnd()) {
    // The whole lines in the buffer before its next CR or 0x1A are, as they
    // stand, the lines joined by LF: they are taken in one go.
    if (odd_ == nullptr || odd_ < cur_) {
      const std::size_t at =
          FirstByteAmong<'\r', kEndOfText>(std::string_view(cur_, static_cast<std::size_t>(end_ - cur_)));
      odd_ = at == npos ? end_ : cur_ + at;
    }
    const std::string_view clean(cur_, static_cast<std::size_t>(odd_ - cur_));
    // The pattern holds no line end, so it lies within one line: the lines
    // are taken through that one when it ends in the clean stretch, else
    // every whole line of the stretch is.
    std::size_t hit = pattern != nullptr ? pattern->In(clean) : npos;
    std::size_t taken = hit != npos ? clean.find('\n', hit) : npos;
    if (taken == npos) {
      hit = npos;
      taken = clean.rfind('\n');
    }
    if (taken != npos) {
      const std::size_t start = text.size();
      if (lf_before) {
        text.push_back('\n');
        text.append(cur_, taken);
      } else {
        text.append(cur_, taken + 1);
      }
      // The lines as they stand in the buffer, each with its line feed.
      if (census_ != nullptr) census_->Feed(std::string_view(cur_, taken + 1));
      cur_ += taken + 1;
      if (hit != npos) return start + 1 + hit;
      continue;
    }
    // A line that runs on past the buffer, or holds a CR or 0x1A: by the
    // line rules.
    if (lf_before) text.push_back('\n');
    const std::size_t start = text.size();
    AppendLine(text);
    if (census_ != nullptr) census_->FeedLine(std::string_view(text).substr(start));
    if (!lf_before) text.push_back('\n');
    hit = pattern != nullptr ? pattern->In(text, start) : npos;
    if (hit != npos) return hit;
  }
  return npos;
}

std::string ReadAllLines(LineReader& reader, std::size_t size_hint) {
  std::string lines;
  lines.reserve(size_hint + 1);
  reader.AppendAllLines(lines);
  reader.Close();
  return lines;
}

}  // namespace quillmark
