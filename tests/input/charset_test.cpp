// Character sets: UTF-8 decoding at its edges, the classifier's rule,
// Windows-1251 both ways (the table checked against the C library's iconv),
// and characters written for either page charset.
#include "input/charset.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "show_bytes.h"

namespace quillmark::charset {
namespace {

using quillmark::testing::Show;

std::string Utf8Of(char32_t cp) {
  std::string out;
  AppendUtf8(out, cp);
  return out;
}

std::string Repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

const char* NameOf(Kind kind) {
  switch (kind) {
    case Kind::Ascii: return "Ascii";
    case Kind::Utf8: return "Utf8";
    case Kind::Utf8Damaged: return "Utf8Damaged";
    case Kind::Windows1251: return "Windows1251";
  }
  return "?";
}

TEST(Utf8Decode, EdgesOfTheEncoding) {
  struct Case {
    const char* bytes;
    char32_t cp;  // kReplacement for a damaged piece
    std::size_t length;
    bool truncated;
  };
  const Case cases[] = {
      {"A", 'A', 1, false},
      {"\xC2\x80", 0x80, 2, false},
      {"\xDF\xBF", 0x7FF, 2, false},
      {"\xE0\xA0\x80", 0x800, 3, false},
      {"\xED\x9F\xBF", 0xD7FF, 3, false},  // the last before the surrogates
      {"\xEE\x80\x80", 0xE000, 3, false},  // the first after them
      {"\xEF\xBF\xBF", 0xFFFF, 3, false},
      {"\xF0\x90\x80\x80", 0x10000, 4, false},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, false},
      // Overlong forms: the lead or the first continuation is out of range.
      {"\xC0\x80", kReplacement, 1, false},
      {"\xC1\xBF", kReplacement, 1, false},
      {"\xE0\x9F\xBF", kReplacement, 1, false},
      {"\xF0\x8F\xBF\xBF", kReplacement, 1, false},
      // Surrogates, and values above U+10FFFF.
      {"\xED\xA0\x80", kReplacement, 1, false},
      {"\xED\xBF\xBF", kReplacement, 1, false},
      {"\xF4\x90\x80\x80", kReplacement, 1, false},
      {"\xF5\x80\x80\x80", kReplacement, 1, false},
      {"\xFF", kReplacement, 1, false},
      // A lone continuation byte; Windows-1251 0x98 read as UTF-8.
      {"\x80", kReplacement, 1, false},
      {"\x98", kReplacement, 1, false},
      // Broken off by another byte: the valid start is one piece.
      {"\xD0"
       "A",
       kReplacement, 1, false},
      {"\xE2\x82"
       "A",
       kReplacement, 2, false},
      {"\xF0\x9F\x98"
       "A",
       kReplacement, 3, false},
      {"\xE2\xD0\x96", kReplacement, 1, false},
      // Cut off by the end of the bytes.
      {"\xD0", kReplacement, 1, true},
      {"\xE2\x82", kReplacement, 2, true},
      {"\xF0\x9F\x98", kReplacement, 3, true},
  };
  for (const Case& c : cases) {
    const Utf8Step step = DecodeUtf8(c.bytes);
    EXPECT_EQ(step.code_point, c.cp) << Show(c.bytes);
    EXPECT_EQ(step.length, c.length) << Show(c.bytes);
    EXPECT_EQ(step.valid, c.cp != kReplacement) << Show(c.bytes);
    EXPECT_EQ(step.truncated, c.truncated) << Show(c.bytes);
  }
}

TEST(Utf8Decode, RepairReplacesEachDamagedPiece) {
  // The expected results are those of browsers and of Python's
  // bytes.decode("utf-8", "replace").
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string bytes;
    std::string repaired;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"plain text", "plain text"},
      {"\xD0\x96\xD1\x83\xD0\xBA \xE2\x80\x94 \xF0\x9F\x98\x80",
       "\xD0\x96\xD1\x83\xD0\xBA \xE2\x80\x94 \xF0\x9F\x98\x80"},
      {"\xD0\x98\xD0.", "\xD0\x98" + r + "."},  // a letter cut in two by an 8-bit tool
      {"a\xE2\x82", "a" + r},                   // cut at the end
      {"\xF0\x9F\x98", r},
      {"\xED\xA0\x80", r + r + r},  // a surrogate: three pieces
      {"\xC0\xAF", r + r},
      {"\xF4\x90\x80\x80", r + r + r + r},
      {"\x80\x80", r + r},
      {"\xE2\x82"
       "A\xD0",
       r + "A" + r},
  };
  for (const Case& c : cases) {
    std::string out = "<";
    AppendRepairedUtf8(out, c.bytes);
    EXPECT_EQ(out, "<" + c.repaired) << Show(c.bytes);
  }
}

TEST(Utf8Encode, AppendsEveryLength) {
  EXPECT_EQ(Utf8Of('A'), "A");
  EXPECT_EQ(Utf8Of(0x7F), "\x7F");
  EXPECT_EQ(Utf8Of(0x80), "\xC2\x80");
  EXPECT_EQ(Utf8Of(0x7FF), "\xDF\xBF");
  EXPECT_EQ(Utf8Of(0x800), "\xE0\xA0\x80");
  EXPECT_EQ(Utf8Of(0xFFFF), "\xEF\xBF\xBF");
  EXPECT_EQ(Utf8Of(0x10000), "\xF0\x90\x80\x80");
  EXPECT_EQ(Utf8Of(0x10FFFF), "\xF4\x8F\xBF\xBF");
  // What no UTF-8 text may hold becomes the replacement character.
  EXPECT_EQ(Utf8Of(0xD800), "\xEF\xBF\xBD");
  EXPECT_EQ(Utf8Of(0xDFFF), "\xEF\xBF\xBD");
  EXPECT_EQ(Utf8Of(0x110000), "\xEF\xBF\xBD");
  // Every value decodes back to itself.
  for (char32_t cp = 0; cp <= 0x10FFFF; cp += (cp < 0x11000 ? 1 : 0x101)) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const std::string bytes = Utf8Of(cp);
    const Utf8Step step = DecodeUtf8(bytes);
    ASSERT_TRUE(step.valid && step.length == bytes.size() && step.code_point == cp) << std::uint32_t{cp};
  }
}

TEST(Utf8Decode, CharacterLengthsNeverCutASequence) {
  struct Case {
    const char* bytes;
    std::size_t first;
    std::size_t last;
  };
  const Case cases[] = {
      {"", 0, 0},
      {"ab", 1, 1},
      {"\xD0\x96", 2, 2},
      {"a\xE2\x80\x94", 1, 3},
      {"\xF0\x9F\x98\x80", 4, 4},
      {"\xD0\x96\x96", 2, 1},  // a lone continuation byte at the end
      {"a\xE2\x82", 1, 2},     // a sequence cut off by the end is one piece
      {"\xD0"
       "a",
       1, 1},
      {"\xE9\xE0\xF5", 1, 1},  // Windows-1251 letters: each byte a piece
      {"x\x80\x80\x80\x80", 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CharacterLengthAt(c.bytes, 0), c.first) << Show(c.bytes);
    EXPECT_EQ(LastCharacterLength(c.bytes), c.last) << Show(c.bytes);
  }
  EXPECT_EQ(CharacterLengthAt("ab", 2), 0u);
  EXPECT_EQ(CharacterLengthAt("a\xD0\x96", 1), 2u);
}

TEST(Classify, TellsTheKindsApart) {
  const std::string letter = "\xD0\x96";  // Ж in UTF-8
  const std::string cut = "\xD0.";        // half of it
  struct Case {
    std::string bytes;
    Kind kind;
  };
  const std::vector<Case> cases = {
      {"", Kind::Ascii},
      {"\\CYRZH\\cyru\\cyrk {x}\r\n\x1A", Kind::Ascii},
      {letter, Kind::Utf8},
      {"\xEF\xBB\xBF\\bibitem{a}", Kind::Utf8},  // a byte order mark
      {"\xC6\xF3\xEA", Kind::Windows1251},       // Жук in Windows-1251
      {"\x98", Kind::Windows1251},
      {cut, Kind::Windows1251},
      // Damaged pieces among enough valid letters.
      {Repeat(letter, 16) + cut, Kind::Utf8Damaged},
      {Repeat(letter, 15) + cut, Kind::Windows1251},
      {Repeat(letter, 32) + cut + cut, Kind::Utf8Damaged},
      {Repeat(letter, 32) + cut + cut + cut, Kind::Windows1251},
      {Repeat(letter, 16) + "\xD0", Kind::Utf8Damaged},  // cut off by the end
      // Windows-1251 Russian text holds a valid pair now and then (С« is D1 AB).
      {Repeat("\xD1\xAB\xF2\xE5\xEA\xF1\xF2 ", 20), Kind::Windows1251},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(NameOf(Classify(c.bytes)), NameOf(c.kind)) << Show(c.bytes);
    EXPECT_EQ(IsValidUtf8(c.bytes), c.kind == Kind::Ascii || c.kind == Kind::Utf8) << Show(c.bytes);
  }
}

TEST(Classify, CensusFedInPiecesCountsAsWhole) {
  // Texts of letters, damaged pieces, Windows-1251 letters and ASCII, cut at
  // random places: the whole text goes through the census's 32- and
  // eight-byte steps, the short pieces through its byte-by-byte ones.
  const std::vector<std::string> pieces = {
      "a",    "\xD0\x96",        "\xE2\x80\x94", "\xF0\x9F\x98\x80", "\xD0",
      "\x80", "\xE2\x82",        "\xF0\x9F",     "\xED\xA0\x80",     "\xC6",
      " ",    "\xE0\xE1\xE2\xE3", "the quick brown fox jumps over a lazy dog"};
  std::mt19937 random(11);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const int count = static_cast<int>(random() % 24);
    for (int i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
    Utf8Census whole;
    whole.Feed(text);
    Utf8Census cut;
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t n = std::min<std::size_t>(text.size() - at, random() % 4);
      cut.Feed(std::string_view(text).substr(at, n));
      at += n;
    }
    ASSERT_EQ(cut.multibyte(), whole.multibyte()) << Show(text);
    ASSERT_EQ(cut.damaged(), whole.damaged()) << Show(text);
    ASSERT_EQ(cut.high_bytes(), whole.high_bytes()) << Show(text);
    // A line fed as one, after a piece of it fed alone, counts as the line
    // and a line feed.
    Utf8Census line_fed;
    const std::size_t split = text.empty() ? 0 : random() % text.size();
    line_fed.Feed(std::string_view(text).substr(0, split));
    line_fed.FeedLine(std::string_view(text).substr(split));
    Utf8Census line_and_feed;
    line_and_feed.Feed(text);
    line_and_feed.Feed("\n");
    ASSERT_EQ(line_fed.multibyte(), line_and_feed.multibyte()) << Show(text);
    ASSERT_EQ(line_fed.damaged(), line_and_feed.damaged()) << Show(text);
    ASSERT_EQ(line_fed.high_bytes(), line_and_feed.high_bytes()) << Show(text);
    // The repair writes one replacement character per damaged piece.
    std::string repaired;
    AppendRepairedUtf8(repaired, text);
    Utf8Census after;
    after.Feed(repaired);
    ASSERT_EQ(after.damaged(), 0u) << Show(text);
    ASSERT_EQ(after.multibyte(), whole.multibyte() + whole.damaged()) << Show(text);
  }
}

// The character iconv gives for one byte of an 8-bit charset (by iconv's
// name for it), or nothing when iconv has none.
std::optional<char32_t> IconvByte(unsigned char byte, const char* charset) {
  iconv_t cd = iconv_open("UTF-32LE", charset);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  char in[1] = {static_cast<char>(byte)};
  unsigned char out[4] = {};
  char* in_at = in;
  char* out_at = reinterpret_cast<char*>(out);
  std::size_t in_left = 1;
  std::size_t out_left = 4;
  const std::size_t done = iconv(cd, &in_at, &in_left, &out_at, &out_left);
  iconv_close(cd);
  if (done == static_cast<std::size_t>(-1) || out_left != 0) return std::nullopt;
  char32_t cp = 0;
  for (int i = 3; i >= 0; --i) cp = cp << 8 | out[i];
  return cp;
}

std::optional<char32_t> IconvWindows1251(unsigned char byte) { return IconvByte(byte, "CP1251"); }

bool IconvHas(const char* charset) {
  iconv_t probe = iconv_open("UTF-32LE", charset);
  if (probe == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(probe);
  return true;
}

TEST(Windows1251, TableAgreesWithIconv) {
  if (!IconvHas("CP1251")) GTEST_SKIP() << "iconv has no CP1251 here";
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    const std::optional<char32_t> expected = IconvWindows1251(byte);
    if (byte == 0x98) {
      EXPECT_FALSE(expected.has_value()) << "iconv now has a character for 0x98";
      EXPECT_EQ(Windows1251ToCodePoint(byte), kReplacement);
      EXPECT_EQ(Windows1251Byte(kReplacement), -1);
      continue;
    }
    ASSERT_TRUE(expected.has_value()) << b;
    EXPECT_EQ(Windows1251ToCodePoint(byte), *expected) << b;
    EXPECT_EQ(Windows1251Byte(*expected), b) << b;  // and back
  }
}

TEST(Windows1251, WholeTextsBothWays) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  std::string utf8;
  AppendWindows1251AsUtf8(utf8, all);
  EXPECT_TRUE(IsValidUtf8(utf8));
  std::string back;
  AppendUtf8AsWindows1251(back, utf8);
  std::string expected = all;
  expected.replace(0x98, 1, "&#65533;");  // the byte without a character
  EXPECT_EQ(Show(back), Show(expected));
  back.clear();
  AppendUtf8BackToWindows1251(back, utf8);
  EXPECT_EQ(Show(back), Show(all));  // the way back restores 0x98 too

  struct Case {
    const char* utf8;
    const char* windows1251;
  };
  const Case cases[] = {
      {"\xD0\x96\xD1\x83\xD0\xBA", "\xC6\xF3\xEA"},                                    // Жук
      {"\xD0\x81\xD0\xBB\xD0\xBA\xD0\xB0 \xE2\x84\x96 5", "\xA8\xEB\xEA\xE0 \xB9 5"},  // Ёлка № 5
      {"\xE2\x80\x94\xE2\x82\xAC\xC2\xAB\xC2\xBB", "\x97\x88\xAB\xBB"},                // — € « »
      {"G\xC3\xB6"
       "del",
       "G&#246;del"},  // no ö in Windows-1251
      {"\xF0\x9F\x98\x80", "&#128512;"},
      {"a\xD0", "a&#65533;"},  // a damaged piece
      {"&#246; stays", "&#246; stays"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendUtf8AsWindows1251(out, c.utf8);
    EXPECT_EQ(Show(out), Show(c.windows1251)) << Show(c.utf8);
    if (std::string_view(c.utf8).find('&') == std::string_view::npos && IsValidUtf8(c.utf8) &&
        out.find('&') == std::string::npos) {
      std::string again;
      AppendWindows1251AsUtf8(again, out);
      EXPECT_EQ(Show(again), Show(c.utf8));
    }
  }
  // Texts far longer than the encoder's buffer, after text already there: a
  // run of letters, a character without a byte, a long ASCII run.
  std::string out = "<td>";
  AppendUtf8AsWindows1251(out, Repeat("\xD0\x96\xD1\x83\xD0\xBA ", 700) + "G\xC3\xB6" + Repeat("x", 3000) + "\xD0\x96");
  EXPECT_EQ(out, "<td>" + Repeat("\xC6\xF3\xEA ", 700) + "G&#246;" + Repeat("x", 3000) + "\xC6");
}

TEST(Pages, ACharacterAsEachPageHoldsIt) {
  struct Case {
    char32_t cp;
    const char* windows1251;
    const char* utf8;
  };
  const Case cases[] = {
      {'a', "a", "a"},
      {0x0416, "\xC6", "\xD0\x96"},      // Ж
      {0x0451, "\xB8", "\xD1\x91"},      // ё
      {0x00F6, "&#246;", "\xC3\xB6"},    // ö
      {0x2013, "\x96", "\xE2\x80\x93"},  // en dash
      {0x1D11E, "&#119070;", "\xF0\x9D\x84\x9E"},
      {0xD800, "&#65533;", "\xEF\xBF\xBD"},  // never a character
      {0x110000, "&#65533;", "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    std::string page1251;
    AppendForPage(page1251, c.cp, PageCharset::Windows1251);
    EXPECT_EQ(Show(page1251), Show(c.windows1251)) << std::uint32_t{c.cp};
    std::string page8;
    AppendForPage(page8, c.cp, PageCharset::Utf8);
    EXPECT_EQ(Show(page8), Show(c.utf8)) << std::uint32_t{c.cp};
  }
  // A whole text the same way, damaged pieces included.
  const std::string text = std::string("G\xC3\xB6") + "del \xD0\x96\xD0";
  std::string text1251;
  AppendUtf8ForPage(text1251, text, PageCharset::Windows1251);
  EXPECT_EQ(Show(text1251), Show("G&#246;del \xC6&#65533;"));
  std::string text8;
  AppendUtf8ForPage(text8, text, PageCharset::Utf8);
  EXPECT_EQ(Show(text8), Show(std::string("G\xC3\xB6") + "del \xD0\x96\xEF\xBF\xBD"));
}

TEST(Windows1251, DecodesAsUtf8ByKind) {
  const std::string text = "\xC6\xF3\xEA";
  std::string out;
  AppendAsUtf8(out, text, Kind::Windows1251);
  EXPECT_EQ(out, "\xD0\x96\xD1\x83\xD0\xBA");
  out.clear();
  AppendAsUtf8(out, "\xD0\x96\xD0", Kind::Utf8Damaged);
  EXPECT_EQ(out, "\xD0\x96\xEF\xBF\xBD");
  out.clear();
  AppendAsUtf8(out, "\xD0\x96", Kind::Utf8);
  EXPECT_EQ(out, "\xD0\x96");
}

// ------------------------------------------------------- input charsets

const char* NameOf(InputCharset charset) {
  switch (charset) {
    case InputCharset::Utf8: return "Utf8";
    case InputCharset::Windows1251: return "Windows1251";
    case InputCharset::Koi8r: return "Koi8r";
    case InputCharset::Latin1: return "Latin1";
    case InputCharset::Windows1252: return "Windows1252";
  }
  return "?";
}

// UTF-8 text in an 8-bit charset, by iconv (whose names the charsets' own
// tables are checked against below).
std::string Encoded(std::string_view utf8, const char* charset) {
  iconv_t cd = iconv_open(charset, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::string in(utf8);
  std::string out(in.size(), '\0');
  char* in_at = in.data();
  char* out_at = out.data();
  std::size_t in_left = in.size();
  std::size_t out_left = out.size();
  const std::size_t done = iconv(cd, &in_at, &in_left, &out_at, &out_left);
  iconv_close(cd);
  if (done == static_cast<std::size_t>(-1)) return {};
  out.resize(out.size() - out_left);
  return out;
}

TEST(Decide, JudgesTheWholeFile) {
  for (const char* name : {"CP1251", "KOI8-R", "ISO-8859-1", "CP1252"})
    if (!IconvHas(name)) GTEST_SKIP() << "iconv has no " << name << " here";
  const std::string russian =
      "\\bibitem{a} \u0418\u0432\u0430\u043d\u043e\u0432 \u0418. \u0418. \\newblock "
      "\u0422\u0435\u043e\u0440\u0438\u044f \u0432\u0435\u0440\u043e\u044f\u0442\u043d\u043e"
      "\u0441\u0442\u0435\u0439 \u0438 \u0435\u0451 \u043f\u0440\u0438\u043c\u0435\u043d\u0435"
      "\u043d\u0438\u044f. \u041c\u043e\u0441\u043a\u0432\u0430: \u041d\u0430\u0443\u043a\u0430, 1990.\n";
  const std::string russian_capitals =
      "\u0422\u0415\u041e\u0420\u0418\u042f \u0412\u0415\u0420\u041e\u042f\u0422\u041d\u041e"
      "\u0421\u0422\u0415\u0419, \u0418\u0412\u0410\u041d\u041e\u0412\n";
  const std::string french =
      "\\bibitem{a} J. Dupont. \\newblock La deuxi\u00e8me \u00e9dition, \u00e0 Paris. \u00c9l\u00e8ve.\n";
  const std::string german = "\\bibitem{b} M. M\u00fcller. \\newblock Der Abschlu\u00df der Gr\u00f6\u00dfe.\n";
  const std::string quotes = "\\newblock \u201cQuoted\u201d \u2014 caf\u00e9 \u2013 na\u00efve.\n";
  // Cut sequences among good ones, as an 8-bit tool that counts bytes
  // leaves them: six in 95, and one too many for the rule.
  const std::string good = Repeat("M\xC3\xBCller ", 95);
  const std::string six_cut = good + Repeat("J\xC3. ", 6);
  const std::string too_many_cut = Repeat("M\xC3\xBCller ", 20) + Repeat("J\xC3. ", 6);
  struct Case {
    std::string name;
    std::string bytes;
    InputCharset charset;
    bool valid_utf8;
    std::size_t damaged;
  };
  const std::vector<Case> cases = {
      {"empty", "", InputCharset::Utf8, true, 0},
      {"ASCII", "\\bibitem{a} \\\"{o} plain\n", InputCharset::Utf8, true, 0},
      {"UTF-8 Russian", russian, InputCharset::Utf8, true, 0},
      {"UTF-8 French", french, InputCharset::Utf8, true, 0},
      {"UTF-8, six cut in 95", six_cut, InputCharset::Utf8, false, 6},
      {"UTF-8, six cut in 20", too_many_cut, InputCharset::Latin1, false, 6},
      {"Latin-1 French", Encoded(french, "ISO-8859-1"), InputCharset::Latin1, false, 5},
      {"Latin-1 German", Encoded(german, "ISO-8859-1"), InputCharset::Latin1, false, 4},
      {"Windows-1252 quotes", Encoded(quotes, "CP1252"), InputCharset::Windows1252, false, 6},
      {"Windows-1251 Russian", Encoded(russian, "CP1251"), InputCharset::Windows1251, false, 0},
      {"KOI8-R Russian", Encoded(russian, "KOI8-R"), InputCharset::Koi8r, false, 0},
      {"Windows-1251 capitals", Encoded(russian_capitals, "CP1251"), InputCharset::Windows1251, false, 0},
      {"KOI8-R capitals", Encoded(russian_capitals, "KOI8-R"), InputCharset::Koi8r, false, 0},
      // One letter alone is no evidence: the page's own charset.
      {"one letter", "\\bibitem{a} \xE2 x\n", InputCharset::Windows1251, false, 1},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.bytes.empty() && c.name != "empty") << c.name;
    const CharsetDecision decision = Weigh(c.bytes);
    EXPECT_STREQ(NameOf(decision.charset), NameOf(c.charset)) << c.name;
    EXPECT_EQ(Decide(c.bytes), decision.charset) << c.name;
    EXPECT_EQ(decision.valid_utf8, c.valid_utf8) << c.name;
    // The damaged count of 8-bit Russian text is whatever it is; only the
    // UTF-8 cases and the Latin ones (one piece per accented letter) say.
    if (c.charset != InputCharset::Windows1251 && c.charset != InputCharset::Koi8r) {
      EXPECT_EQ(decision.damaged, c.damaged) << c.name;
    }
  }
}

TEST(Decide, DecodesWhatItDecided) {
  const std::string latin1 = "Abschlu\xDF, deuxi\xE8me \xE0";
  EXPECT_EQ(ToUtf8(latin1, Decide(latin1)), "Abschlu\u00df, deuxi\u00e8me \u00e0");
  const std::string quotes = "\x93" "caf\xE9\x94 \x97 x";
  EXPECT_EQ(ToUtf8(quotes, Decide(quotes)), "\u201ccaf\u00e9\u201d \u2014 x");
  EXPECT_EQ(ToUtf8("M\xC3\xBC \xC3.", InputCharset::Utf8), "M\u00fc \uFFFD.");
}

TEST(InputCharsets, TablesAgreeWithIconv) {
  struct Table {
    InputCharset charset;
    const char* iconv_name;
  };
  for (const Table t : {Table{InputCharset::Koi8r, "KOI8-R"}, Table{InputCharset::Latin1, "ISO-8859-1"},
                        Table{InputCharset::Windows1252, "CP1252"}, Table{InputCharset::Windows1251, "CP1251"}}) {
    if (!IconvHas(t.iconv_name)) continue;
    for (int b = 0; b < 256; ++b) {
      const auto byte = static_cast<unsigned char>(b);
      const std::optional<char32_t> expected = IconvByte(byte, t.iconv_name);
      if (!expected) {
        // Unassigned: Windows-1252 reads it as the C1 control of its number,
        // Windows-1251 its one gap as U+FFFD.
        EXPECT_EQ(CodePointOf(byte, t.charset), t.charset == InputCharset::Windows1251 ? kReplacement : byte)
            << t.iconv_name << " " << b;
        continue;
      }
      EXPECT_EQ(CodePointOf(byte, t.charset), *expected) << t.iconv_name << " " << b;
    }
  }
}

TEST(InputCharsets, EveryByteComesBack) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  for (const InputCharset charset :
       {InputCharset::Windows1251, InputCharset::Koi8r, InputCharset::Latin1, InputCharset::Windows1252}) {
    const std::string utf8 = ToUtf8(all, charset);
    EXPECT_TRUE(IsValidUtf8(utf8)) << NameOf(charset);
    std::string back;
    AppendUtf8BackTo(back, utf8, charset);
    EXPECT_EQ(Show(back), Show(all)) << NameOf(charset);
  }
  // What the charset has no byte for comes back as a character reference.
  std::string back;
  AppendUtf8BackTo(back, "\u0416 \u00e9 \xC3", InputCharset::Latin1);
  EXPECT_EQ(back, "&#1046; \xE9 &#65533;");
  back.clear();
  AppendUtf8BackTo(back, "\u00e9", InputCharset::Koi8r);
  EXPECT_EQ(back, "&#233;");
}

TEST(InputCharsets, NamesAndAliases) {
  const std::vector<std::pair<std::string, std::optional<InputCharset>>> cases = {
      {"utf-8", InputCharset::Utf8},
      {"UTF8", InputCharset::Utf8},
      {"Windows-1251", InputCharset::Windows1251},
      {"cp1251", InputCharset::Windows1251},
      {"KOI8-R", InputCharset::Koi8r},
      {"koi8r", InputCharset::Koi8r},
      {"ISO-8859-1", InputCharset::Latin1},
      {"latin1", InputCharset::Latin1},
      {"windows-1252", InputCharset::Windows1252},
      {"CP1252", InputCharset::Windows1252},
      {"", std::nullopt},
      {"utf-16", std::nullopt},
      {"latin1 ", std::nullopt},
      {"koi8-u", std::nullopt},
  };
  for (const auto& [name, charset] : cases) EXPECT_EQ(CharsetNamed(name), charset) << name;
}

}  // namespace
}  // namespace quillmark::charset
