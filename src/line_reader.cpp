#include "line_reader.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "charset.h"
#include "run_state.h"
#include "text_search.h"

namespace quillmark {

namespace {
constexpr std::size_t kChunk = 1 << 16;
constexpr char kEndOfText = 0x1A;

// The first LF, CR or 0x1A in [from, end), or end.
const char* FirstLineStop(const char* from, const char* end) {
  const char* stop = end;
  ForEachByteAmong<'\n', '\r', kEndOfText>(std::string_view(from, static_cast<std::size_t>(end - from)), 0,
                                           [&](std::size_t at) {
                                             stop = from + at;
                                             return false;
                                           });
  return stop;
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
  std::swap(buffer_, other.buffer_);
  std::swap(census_, other.census_);
}

LineReader LineReader::Open(const std::string& name, std::string_view what) {
  if (name.empty()) return LineReader(stdin, "standard input");
  std::FILE* file = std::fopen(name.c_str(), "rb");
  if (file == nullptr) throw FileError(DescribeFileFailure("cannot open " + std::string(what), name, errno));
  return LineReader(file, name);
}

void LineReader::Close() {
  if (file_ != nullptr && file_ != stdin) std::fclose(file_);
  file_ = nullptr;
  memory_ = false;
  cur_ = end_ = nullptr;
}

bool LineReader::Fill() {
  if (cur_ != end_) return true;
  if (file_ == nullptr) return false;
  buffer_.resize(kChunk);
  const std::size_t got = std::fread(buffer_.data(), 1, kChunk, file_);
  if (got == 0) {
    if (std::ferror(file_)) {
      const int err = errno != 0 ? errno : EIO;
      throw FileError(DescribeFileFailure("cannot read", name_, err));
    }
    return false;
  }
  cur_ = buffer_.data();
  end_ = cur_ + got;
  return true;
}

bool LineReader::AtEnd() { return !Fill() || *cur_ == kEndOfText; }

void LineReader::ReadLine(std::string& line) {
  ReadLineBytes(line);
  if (census_ != nullptr) {
    census_->FeedLine(line);
  }
}

void LineReader::ReadLineBytes(std::string& line) {
  line.clear();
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

}  // namespace quillmark
