// Process-wide state of one conversion run: the settings read from the
// command line, the bibliography table with its slot rules, and the console.
//
// Every text is a byte string; no character-set conversion happens anywhere.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quillmark {

using Text = std::string;

// ---------------------------------------------------------------- settings

extern Text InFileName;
extern Text OutFileName;
extern Text TplFileName;
extern bool TplNamed;  // given with /tpl=; otherwise the shipped template may stand in
extern bool Silent;
extern bool Debug;
extern bool AnnOnly;
extern bool ExcAnno;
extern double Version;

// The maintainers' contact address shown in the banner and the usage text.
extern const char* const ContactAddress;

// ------------------------------------------------------- bibliography table

// The key that marks a section slot.
inline constexpr std::string_view SectionMarker = "empty";

struct RBook {
  Text Key;
  std::int32_t Number = 0;
  Text Html;
  Text Anchor;
  Text Title;
};

// The slots of the table, numbered from 1. The table grows on demand, so any
// slot number from 1 upwards can be read or written; slots never touched are
// free (empty texts and Number 0). Slots live in chunks of fixed size, so
// growing never moves the slots that exist.
class BookTable {
 public:
  RBook& operator[](std::int32_t slot) {
    const auto index = static_cast<std::size_t>(slot) - 1;  // slot 0 and below wrap to huge
    if (index / kChunk < chunks_.size()) return (*chunks_[index / kChunk])[index % kChunk];
    return Grow(slot);
  }
  void Clear() { chunks_.clear(); }

 private:
  RBook& Grow(std::int32_t slot);  // a slot beyond the chunks made so far
  static constexpr std::size_t kChunk = 256;
  std::vector<std::unique_ptr<std::array<RBook, kChunk>>> chunks_;
};

extern BookTable Books;
extern std::int32_t CurBook;

// Resets settings, table and console capture to the start of a run.
void ResetRunState();

// The slot rules, in the order a run uses them.
void StartReading();                           // slot 1 numbered 1, CurBook 1
void NumberNextEntry();                        // before an entry is read
void RegisterSection(Text label, Text title);  // a \BibSection command
void StoreEntry(Text key, Text html);          // a converted entry
// The first slot from 1 to CurBook - 1 whose Key equals key, or 0.
std::int32_t FindKey(std::string_view key);

// ----------------------------------------------------------------- console

// Writes one console line, ended by CR LF. When ConsoleCapture is set the
// line is appended there instead of going to standard output.
void ConsoleLine(std::string_view line);
extern std::string* ConsoleCapture;

void ReportError(int code, int subcode, std::string_view message);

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

}  // namespace quillmark
