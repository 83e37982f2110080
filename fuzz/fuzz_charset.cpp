// The character-set functions on arbitrary bytes, checked against each other:
// a census fed in two pieces counts as one fed whole, repaired text is valid
// UTF-8 and valid text repairs to itself, Windows-1251 text comes back from
// UTF-8 byte for byte, character lengths agree with decoding from the start,
// the charset judged for a file decodes it and takes it back, and the
// template rewrite only ever changes labels to "utf-8".
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "input/charset.h"
#include "page/page_charset.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace cs = quillmark::charset;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  cs::Utf8Census whole;
  whole.Feed(bytes);
  const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  cs::Utf8Census split;
  split.Feed(bytes.substr(0, cut));
  split.Feed(bytes.substr(cut));
  Check(split.multibyte() == whole.multibyte() && split.damaged() == whole.damaged() &&
        split.high_bytes() == whole.high_bytes() && split.Result() == whole.Result());
  // The rest fed as a line counts as the rest and a line feed.
  cs::Utf8Census line_fed;
  line_fed.Feed(bytes.substr(0, cut));
  line_fed.FeedLine(bytes.substr(cut));
  cs::Utf8Census line_and_feed;
  line_and_feed.Feed(bytes);
  line_and_feed.Feed("\n");
  Check(line_fed.multibyte() == line_and_feed.multibyte() && line_fed.damaged() == line_and_feed.damaged() &&
        line_fed.high_bytes() == line_and_feed.high_bytes());

  std::string repaired;
  cs::AppendRepairedUtf8(repaired, bytes);
  Check(cs::IsValidUtf8(repaired));
  if (whole.damaged() == 0) Check(repaired == bytes);

  std::string decoded;
  cs::AppendWindows1251AsUtf8(decoded, bytes);
  Check(cs::IsValidUtf8(decoded));
  std::string back;
  cs::AppendUtf8BackToWindows1251(back, decoded);
  Check(back == bytes);

  // Walking forwards, every character's length is what the walk backwards
  // from its end finds.
  for (std::size_t at = 0; at < size;) {
    const std::size_t length = cs::CharacterLengthAt(bytes, at);
    Check(length >= 1 && length <= 4 && at + length <= size);
    Check(cs::LastCharacterLength(bytes.substr(0, at + length)) == length);
    at += length;
  }

  // The judgement is total, and whatever it decides decodes to valid UTF-8
  // that the same charset takes back byte for byte (UTF-8 once repaired).
  const cs::CharsetDecision decision = cs::Weigh(bytes);
  Check(decision.valid_utf8 == (whole.damaged() == 0) && decision.damaged == whole.damaged());
  const std::string judged = cs::ToUtf8(bytes, decision.charset);
  Check(cs::IsValidUtf8(judged));
  std::string judged_back;
  cs::AppendUtf8BackTo(judged_back, judged, decision.charset);
  Check(judged_back == (decision.charset == cs::InputCharset::Utf8 ? repaired : std::string(bytes)));

  const std::string html = quillmark::DeclareUtf8(bytes);
  Check(html.size() <= size);  // every label it rewrites is longer than "utf-8"
  return 0;
}
