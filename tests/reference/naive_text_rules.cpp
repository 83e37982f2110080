#include "reference/naive_text_rules.h"

#include "text_rules.h"

namespace quillmark::reference {

Position Len(std::string_view text) { return static_cast<Position>(text.size()); }

Position Pos(std::string_view needle, std::string_view text) {
  if (needle.empty()) return 0;  // the empty text never occurs
  for (Position p = 1; p + Len(needle) - 1 <= Len(text); ++p) {
    bool same = true;
    for (Position i = 0; i < Len(needle); ++i) {
      if (text[static_cast<std::size_t>(p - 1 + i)] != needle[static_cast<std::size_t>(i)]) {
        same = false;
        break;
      }
    }
    if (same) return p;
  }
  return 0;
}

Text Copy(std::string_view text, Position start, Position length) {
  if (start < 1) start = 1;
  if (start > Len(text) || length < 0) return Text();
  if (length > Len(text) - start + 1) length = Len(text) - start + 1;
  return Text(text.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(length)));
}

Text From(std::string_view text, Position start) { return Copy(text, start, Len(text)); }

Text Trim(std::string_view text) {
  Position first = 1;
  Position last = Len(text);
  while (first <= last && static_cast<unsigned char>(text[static_cast<std::size_t>(first - 1)]) < 33) ++first;
  while (last >= first && static_cast<unsigned char>(text[static_cast<std::size_t>(last - 1)]) < 33) --last;
  return Copy(text, first, last - first + 1);
}

Text ReplaceAll(Text text, std::string_view old, std::string_view replacement) {
  Position p;
  while ((p = Pos(old, text)) > 0) {
    text = Copy(text, 1, p - 1) + Text(replacement) + From(text, p + Len(old));
  }
  return text;
}

namespace {

// The copies that \BibUrl link targets make within one top-level WrapGroups
// call, so that nested addresses cannot double the text at every level.
struct LinkBudget {
  Position limit = 0;
  Position used = 0;
  bool exhausted = false;
};

Text Walk(Run& run, Text S, std::string_view macro, std::string_view open, std::string_view close,
          LinkBudget& budget) {
  const Position b = Pos("{", S);
  Text R = b == 0 ? S : From(S, b + 1);
  if (Pos("{", R) > 0) {
    R = Walk(run, R, macro, open, close, budget);
    S = Copy(S, 1, b) + R;
  }
  const Position q = Pos(macro, S);
  if (q > 0) {
    Text A = From(S, q + Len(macro) + 1);
    const Position c = Pos("}", A);
    Text argument;
    Text tail;
    if (c > 0) {
      argument = Copy(A, 1, c - 1);
      tail = From(A, c + 1);
    } else {
      tail = A;
    }
    if (macro == "\\BibAuthor") run.table.CaptureAuthor(argument);
    if (macro == "\\BibTitle") run.table.CaptureTitle(argument);
    if (macro == "\\BibUrl") {
      Text U;
      if (!budget.exhausted && budget.used + Len(argument) <= budget.limit) {
        budget.used += Len(argument);
        U = Trim(argument);
        U = Copy(U, 1, Len(U) - 1);
      } else {
        if (!budget.exhausted) {
          budget.exhausted = true;
          run.console.Error(102, 0, "Web addresses nested too deeply; link targets left empty.");
        }
      }
      A = U + "\">" + argument + Text(close) + tail;
    } else {
      A = argument + Text(close) + tail;
    }
    S = Copy(S, 1, q - 1) + Text(open) + A;
  } else {
    Text A = From(S, b + 1);
    const Position c = Pos("}", A);
    if (c > 0) {
      A = Copy(A, 1, c - 1) + "&exSKOBKA" + From(A, c + 1);
    } else {
      A = "&exSKOBKA" + A;
    }
    S = Copy(S, 1, b) + A;
  }
  return S;
}

}  // namespace

Text WrapGroups(Run& run, Text text, std::string_view macro, std::string_view open, std::string_view close) {
  LinkBudget budget;
  budget.limit = Len(text) + static_cast<Position>(LinkTargetAllowance);
  return Walk(run, std::move(text), macro, open, close, budget);
}

Text WrapMacro(Run& run, Text text, std::string_view macro, std::string_view open, std::string_view close) {
  if (Pos(macro, text) == 0) return text;
  return ReplaceAll(WrapGroups(run, std::move(text), macro, open, close), "&exSKOBKA", "}");
}

Text ExtractSections(Run& run, Text text) {
  Text S = std::move(text);
  Position p;
  while ((p = Pos("\\BibSection{", S)) > 0) {
    const Text before = Copy(S, 1, p - 1);
    S = From(S, p);
    Position c = Pos("}", S);
    const Text label = c > 0 ? Copy(S, 13, c - 13) : Text();
    S = c > 0 ? From(S, c + 2) : From(S, 2);
    Text T = S;
    Text title;
    while (Pos("{", T) > 0 && Pos("}", T) > 0 && Pos("{", T) < Pos("}", T)) {
      c = Pos("}", T);
      title += Copy(T, 1, c);
      T = From(T, c + 1);
    }
    c = Pos("}", T);
    if (c > 0) title += Copy(T, 1, c - 1);
    S = before + (c > 0 ? From(T, c) : T);
    run.table.RegisterSection(label, title);
    run.console.Line("GENERATED: <" + title + ">");
  }
  if (run.table[1].Title.empty() && run.table.CurBook() == 2) {
    Text T = S;
    while (Copy(T, 1, 1) == " " && Len(T) > 2) T = From(T, 2);
    if (Copy(T, 1, 1) == "{") {
      const Position c = Pos("}", T);
      run.table.PickUpFirstSectionTitle(c > 0 ? Copy(T, 1, c) : Text());
    }
  }
  return S;
}

namespace {

struct Letter {
  const char* capital;
  const char* small;
  int k;
};

// The 32 letters in the order of the alphabet list, except that a name comes
// after every longer name that it begins (E after ERY and EREV, S after SH,
// SHCH and SFTSN, and so on).
constexpr Letter kLetters[32] = {
    {"A", "a", 0},        {"B", "b", 1},        {"V", "v", 2},          {"G", "g", 3},
    {"D", "d", 4},        {"ZH", "zh", 6},      {"Z", "z", 7},          {"ISHRT", "ishrt", 9},
    {"I", "i", 8},        {"K", "k", 10},       {"L", "l", 11},         {"M", "m", 12},
    {"N", "n", 13},       {"O", "o", 14},       {"P", "p", 15},         {"R", "r", 16},
    {"T", "t", 18},       {"U", "u", 19},       {"F", "f", 20},         {"CH", "ch", 23},
    {"C", "c", 22},       {"SHCH", "shch", 25}, {"SH", "sh", 24},       {"HRDSN", "hrdsn", 26},
    {"H", "h", 21},       {"ERY", "ery", 27},   {"SFTSN", "sftsn", 28}, {"S", "s", 17},
    {"EREV", "erev", 29}, {"E", "e", 5},        {"YU", "yu", 30},       {"YA", "ya", 31},
};

Text Byte(int value) { return Text(1, static_cast<char>(static_cast<unsigned char>(value))); }

}  // namespace

Text ConvertEntry(Run& run, Text text) {
  text = ExtractSections(run, std::move(text));
  text = ReplaceAll(text, "\n", " ");
  text = ReplaceAll(text, "/~", "&myTilda");
  text = ReplaceAll(text, "~", "&nbsp;");
  text = ReplaceAll(text, "&myTilda", "/~");
  text = ReplaceAll(text, "\"---", "&mdash;");
  text = ReplaceAll(text, "---", "&mdash;");
  text = ReplaceAll(text, "--", "&ndash;");
  text = ReplaceAll(text, "\\-", "");
  text = ReplaceAll(text, "\\%", "%");
  text = ReplaceAll(text, "\\\\", "<br>");
  text = ReplaceAll(text, "<<", "&laquo;");
  text = ReplaceAll(text, ">>", "&raquo;");
  text = ReplaceAll(text, "``", "&#147;");
  text = ReplaceAll(text, "''", "&#148;");
  text = ReplaceAll(text, "$", "");
  text = " " + text;
  text = ReplaceAll(text, "\\selectlanguageifdefined{russian}", "");
  text = " " + text;
  text = ReplaceAll(text, "\\selectlanguageifdefined{english}", "");
  text = ReplaceAll(text, "\\newblock", "\n\t\t");
  text = WrapMacro(run, text, "\\emph", "<i>", "</i>");
  text = WrapMacro(run, text, "^", "<sup>", "</sup>");
  text = WrapMacro(run, text, "_", "<sub>", "</sub>");
  text = " " + text;
  text = WrapMacro(run, text, "\\BibAuthor",
                   "\n\t<div class=\"bibtitle\"><a name=\"&Index;\" class=\"int\">[&Index;]</a> <i>",
                   "</i>\n\t<br>\n");
  text = WrapMacro(run, text, "\\BibTitle", "\t<b>", "</b>");
  if (run.settings.ExcAnno) {
    text = WrapMacro(run, text, "\\BibAnnote", "\t</div>\n\t<!--", "-->\n");
  } else {
    text = WrapMacro(run, text, "\\BibAnnote", "\t</div>\n\t<div class=\"bibannote\">", "</div>\n");
  }
  text = WrapMacro(run, text, "\\BibUrl",
                   "\n\t</div>\n\t<div class=\"biburl\"><a class=\"ext\" href=\"http://", "</a></div>\n");
  text = ReplaceAll(text, "\\cyr\\textnumero", "No.");
  for (const Letter& letter : kLetters) {
    text = ReplaceAll(text, Text("\\CYR") + letter.capital, Byte(0xC0 + letter.k));
  }
  for (const Letter& letter : kLetters) {
    text = ReplaceAll(text, Text("\\cyr") + letter.small, Byte(0xE0 + letter.k));
  }
  for (const Letter& letter : kLetters) {
    text = ReplaceAll(text, Text("\\cyr") + letter.capital, Byte(0xC0 + letter.k));
  }
  text = ReplaceAll(text, "\\cyr", "");
  return text;
}

}  // namespace quillmark::reference
