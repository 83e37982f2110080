// A page's charset and the files that go into it: the template's charset
// declarations made to say utf-8, texts taken as UTF-8, and the note for a
// UTF-8 input in a Windows-1251 page.
#include "page/page_charset.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "input/line_reader.h"
#include "show_bytes.h"

namespace quillmark {
namespace {

using quillmark::testing::Show;

TEST(DeclareUtf8, RewritesWindows1251Declarations) {
  struct Case {
    const char* html;
    const char* rewritten;
  };
  const Case cases[] = {
      {"<meta charset=\"windows-1251\">", "<meta charset=\"utf-8\">"},
      {"<META CHARSET=Windows-1251>", "<META CHARSET=utf-8>"},
      {"<meta charset='cp1251' />", "<meta charset='utf-8' />"},
      {"<meta charset=\" x-cp1251 \">", "<meta charset=\" utf-8 \">"},
      {"<meta charset = windows-1251>", "<meta charset = utf-8>"},
      {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">",
       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"},
      {"<meta content='text/html;charset=\"CP1251\"' http-equiv=content-type>",
       "<meta content='text/html;charset=\"utf-8\"' http-equiv=content-type>"},
      // A tag over several lines, two declarations on one line, CR LF.
      {"<meta\r\n  charset=\"windows-1251\"\r\n>", "<meta\r\n  charset=\"utf-8\"\r\n>"},
      {"<meta charset=cp1251><meta charset=windows-1251>", "<meta charset=utf-8><meta charset=utf-8>"},
      // Left alone: other charsets, other tags, text, and content without
      // http-equiv (a description may well talk about charsets).
      {"<meta charset=\"utf-8\">", "<meta charset=\"utf-8\">"},
      {"<meta charset=\"koi8-r\">", "<meta charset=\"koi8-r\">"},
      {"<meta charset=\"windows-12510\">", "<meta charset=\"windows-12510\">"},
      {"<p>charset=windows-1251</p>", "<p>charset=windows-1251</p>"},
      {"<metadata charset=windows-1251>", "<metadata charset=windows-1251>"},
      {"<meta name=\"description\" content=\"charset=windows-1251\">",
       "<meta name=\"description\" content=\"charset=windows-1251\">"},
      // A ">" inside a quoted value does not end the tag.
      {"<meta name=\"a>b\" charset=windows-1251>", "<meta name=\"a>b\" charset=utf-8>"},
      // Cut short: no end of tag, no end of quote.
      {"<meta charset=windows-1251", "<meta charset=utf-8"},
      {"<meta charset=\"windows-1251", "<meta charset=\"utf-8"},
      {"<meta", "<meta"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Show(DeclareUtf8(c.html)), Show(c.rewritten)) << Show(c.html);
}

TEST(DeclareUtf8, TheShippedTemplateSaysUtf8Twice) {
  std::ifstream file(QUILLMARK_SOURCE_DIR "/html_head.txt", std::ios::binary);
  ASSERT_TRUE(file);
  std::stringstream bytes;
  bytes << file.rdbuf();
  const std::string html = bytes.str();
  std::string expected = html;
  for (std::size_t at = expected.find("windows-1251"); at != std::string::npos;
       at = expected.find("windows-1251"))
    expected.replace(at, 12, "utf-8");
  ASSERT_NE(expected, html);
  EXPECT_EQ(DeclareUtf8(html), expected);
}

Utf8Text Read(const std::string& bytes) {
  LineReader reader(bytes);
  return ReadAsUtf8(reader);
}

TEST(ReadAsUtf8, DecodesWhatIsNotUtf8) {
  const std::string zh = "\xD0\x96";
  std::string many;
  for (int i = 0; i < 20; ++i) many += zh;
  struct Case {
    std::string bytes;
    std::string utf8;
    charset::Kind kind;
  };
  const std::vector<Case> cases = {
      {"", "", charset::Kind::Ascii},
      {"\\CYRZH\r\nx", "\\CYRZH\nx\n", charset::Kind::Ascii},
      {zh + "\r\n" + zh, zh + "\n" + zh + "\n", charset::Kind::Utf8},
      {"\xC6\xF3\xEA\r\n\x98", "\xD0\x96\xD1\x83\xD0\xBA\n\xEF\xBF\xBD\n", charset::Kind::Windows1251},
      {many + "\xD0.", many + "\xEF\xBF\xBD.\n", charset::Kind::Utf8Damaged},
      // Only the lines the reader takes count: after a 0x1A inside a line,
      // the rest of that line is skipped; a 0x1A at the start of a line ends
      // the text.
      {zh + "\x1A\xC6\xF3\n" + zh, zh + "\n" + zh + "\n", charset::Kind::Utf8},
      {zh + "\n\x1A\xC6\xF3\xEA", zh + "\n", charset::Kind::Utf8},
      // A line end is not part of a sequence: the halves of a letter on two
      // lines are two damaged pieces.
      {"\xD0\r\n\x96", "\xD0\xA0\n\xE2\x80\x93\n", charset::Kind::Windows1251},
  };
  for (const Case& c : cases) {
    const Utf8Text text = Read(c.bytes);
    EXPECT_EQ(Show(text.bytes), Show(c.utf8)) << Show(c.bytes);
    EXPECT_EQ(text.kind, c.kind) << Show(c.bytes);
  }
}

TEST(Utf8InputNote, OnlyForInputsThatLookLikeUtf8) {
  const std::string note =
      "quillmark: note: 'refs.bbl' looks like UTF-8, but the page is written in Windows-1251; /utf8 writes a "
      "UTF-8 page";
  EXPECT_EQ(Utf8InputNote("refs.bbl", charset::Kind::Utf8), note);
  EXPECT_EQ(Utf8InputNote("refs.bbl", charset::Kind::Utf8Damaged), note);
  EXPECT_FALSE(Utf8InputNote("refs.bbl", charset::Kind::Ascii));
  EXPECT_FALSE(Utf8InputNote("refs.bbl", charset::Kind::Windows1251));
}

}  // namespace
}  // namespace quillmark
