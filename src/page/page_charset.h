// What the page's charset asks of the files that go into it: a UTF-8 page
// (/utf8) takes its input and template as UTF-8, decoding Windows-1251 ones,
// and says utf-8 where the template declares windows-1251; a Windows-1251
// page notes an input that looks like UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "input/charset.h"
#include "input/line_reader.h"

namespace quillmark {

// The rest of a text file's lines as UTF-8, each ended by a line feed (the
// lines a LineReader gives back for them are the same): valid UTF-8 (or
// ASCII) as it is, UTF-8 with a few damaged sequences repaired with U+FFFD,
// anything else decoded from Windows-1251. Reading stops where the reader
// stops, at a 0x1A that starts a line. Closes the reader. A size hint (the
// file's size, where it has one) saves growing the text step by step.
struct Utf8Text {
  std::string bytes;
  charset::Kind kind;  // what the file's lines were
};
Utf8Text ReadAsUtf8(LineReader& reader, std::size_t size_hint = 0);

// The template as a page of the given charset takes it: for a UTF-8 page
// read whole as UTF-8 (ReadAsUtf8) into storage, with its windows-1251
// declarations saying utf-8 (DeclareUtf8); for a Windows-1251 page the
// reader itself. Every page's writer opens its template through here.
LineReader TemplateForPage(LineReader& tpl, charset::PageCharset page, std::string& storage);

// The charset declarations of an HTML template that name windows-1251
// (under any of its labels: windows-1251, cp1251, x-cp1251, in any case),
// made to say utf-8: <meta charset=...> and the content="...; charset=..."
// of <meta http-equiv="Content-Type">. Nothing else changes.
std::string DeclareUtf8(std::string_view html);

// True when label, less white space around it, names windows-1251.
bool NamesWindows1251(std::string_view label);

// The standard-error line (without its line end) for an input of the given
// kind converted into a Windows-1251 page, when its kind calls for one: an
// input that looks like UTF-8 (damaged or not) comes out garbled there.
std::optional<std::string> Utf8InputNote(std::string_view input_name, charset::Kind kind);

}  // namespace quillmark
