/*
 * Converts an entry's text with plain string primitives that count from 1 and rescan after every
 * change. ConvertEntry first moves the sections into the run's table, then applies the rows of
 * kEntryRules in order, each to the result of the one before. Wrap rows go through Walk, which
 * works from the innermost brace outwards and hides finished closing braces behind the placeholder
 * "&exSKOBKA"; WrapMacro turns those back into braces at the end. Captured authors, titles and
 * sections go to the run's table, messages to its console.
 */
#include "reference/naive_text_rules.h"

#include <algorithm>
#include <vector>

#include "input/charset.h"
#include "classic/entry_chain.h"
#include "classic/text_rules.h"

namespace quillmark::reference {

Position Len(std::string_view text) { return static_cast<Position>(text.size()); }

// Positions start at 1, so that 0 can mean not found: Pos("b", "abc") is 2.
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

// Out-of-range arguments are clipped rather than refused, and callers rely on it: Copy("abc", 2,
// 9) is "bc", and a start past the end or a negative length gives the empty text.
Text Copy(std::string_view text, Position start, Position length) {
  if (start < 1) start = 1;
  if (start > Len(text) || length < 0) return Text();
  if (length > Len(text) - start + 1) length = Len(text) - start + 1;
  return Text(text.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(length)));
}

Text From(std::string_view text, Position start) { return Copy(text, start, Len(text)); }

// Strips blanks and control characters, that is bytes below 33. The unsigned cast keeps bytes
// above 0x7F from counting as negative and being stripped too.
Text Trim(std::string_view text) {
  Position first = 1;
  Position last = Len(text);
  while (first <= last && static_cast<unsigned char>(text[static_cast<std::size_t>(first - 1)]) < 33) ++first;
  while (last >= first && static_cast<unsigned char>(text[static_cast<std::size_t>(last - 1)]) < 33) --last;
  return Copy(text, first, last - first + 1);
}

// Searching from the start again also finds matches formed across a replacement: with "\%" -> "%",
// two backslashes and a percent sign shrink to "%" alone. The replacement must not contain the old
// text, or the loop would not end.
Text ReplaceAll(Text text, std::string_view old, std::string_view replacement) {
  Position p;
  while ((p = Pos(old, text)) > 0) {
    text = Copy(text, 1, p - 1) + Text(replacement) + From(text, p + Len(old));
  }
  return text;
}

Position DroppedLength(charset::PageCharset page, std::string_view text, Position at) {
  if (page != charset::PageCharset::Utf8 || at < 1 || at > Len(text)) return 1;
  return static_cast<Position>(charset::DecodeUtf8(text.substr(static_cast<std::size_t>(at - 1))).length);
}

namespace {

// The copies that \BibUrl link targets make within one top-level WrapGroups
// call, so that nested addresses cannot double the text at every level.
struct LinkBudget {
  Position limit = 0;
  Position used = 0;
  // Once set, later targets stay empty even if they would fit, and the message is not repeated.
  bool exhausted = false;
};

// Each level handles one opening brace, the last one first. With "\emph" as the macro,
// "\emph{a{b}}" first becomes "\emph{a{b&exSKOBKA}" and then, with the rule's tags,
// "<i>a{b&exSKOBKA</i>".
Text Walk(Run& run, Text S, const WrapRule& rule, LinkBudget& budget) {
  const std::string_view macro = rule.macro;
  const std::string_view close = rule.close;
  const Position b = Pos("{", S);
  Text R = b == 0 ? S : From(S, b + 1);
  // The inner groups must be masked first, so that the first "}" still visible is the one that
  // closes this level.
  if (Pos("{", R) > 0) {
    R = Walk(run, R, rule, budget);
    S = Copy(S, 1, b) + R;
  }
  const Position q = Pos(macro, S);
  if (q > 0) {
    // The byte after the name is skipped; in a UTF-8 page the character.
    Text A = From(S, q + Len(macro) + DroppedLength(rule.page, S, q + Len(macro)));
    const Position c = Pos("}", A);
    Text argument;
    Text tail;
    if (c > 0) {
      argument = Copy(A, 1, c - 1);
      tail = From(A, c + 1);
    } else {
      // Without a closing brace the argument stays empty and the opening and closing fragments go
      // in front of the rest.
      tail = A;
    }
    // Inner closing braces are still masked here, so the captured argument can contain
    // "&exSKOBKA".
    if (rule.capture == Capture::kAuthor) run.table.CaptureAuthor(argument);
    if (rule.capture == Capture::kTitle) run.table.CaptureTitle(argument);
    if (rule.link_target) {
      const LinkTarget& link = *rule.link_target;
      Text U(link.prefix);
      if (!budget.exhausted && budget.used + Len(argument) <= budget.limit) {
        budget.used += Len(argument);
        const Text T = Trim(argument);
        bool whole = false;
        for (const std::string_view scheme : link.schemes) whole = whole || Pos(scheme, T) == 1;
        // Less the last byte; in a UTF-8 page the last character.
        const Position last = rule.page == charset::PageCharset::Utf8
                                  ? static_cast<Position>(charset::LastCharacterLength(T))
                                  : 1;
        U = whole ? T : Text(link.prefix) + Copy(T, 1, Len(T) - last);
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
    S = Copy(S, 1, q - 1) + Text(rule.open) + A;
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

Text WrapGroups(Run& run, Text text, const WrapRule& rule) {
  LinkBudget budget;
  // The budget is made anew for each call and grows with the text, so one pass copies at most the
  // text's length plus the allowance into link targets.
  budget.limit = Len(text) + static_cast<Position>(LinkTargetAllowance);
  return Walk(run, std::move(text), rule, budget);
}

Text WrapMacro(Run& run, Text text, const WrapRule& rule) {
  // Needed for more than speed: Walk masks even when there is nothing to wrap, so a text "x"
  // without the macro would come back as "}x".
  if (Pos(rule.macro, text) == 0) return text;
  return ReplaceAll(WrapGroups(run, std::move(text), rule), "&exSKOBKA", "}");
}

Text ExtractSections(Run& run, Text text) {
  Text S = std::move(text);
  Position p;
  while ((p = Pos("\\BibSection{", S)) > 0) {
    const Text before = Copy(S, 1, p - 1);
    S = From(S, p);
    Position c = Pos("}", S);
    // "\BibSection{" is 12 bytes long, so the label starts at 13. If no "}" follows, the label is
    // empty and just the backslash is dropped, which keeps the loop from finding the same command
    // again.
    const Text label = c > 0 ? Copy(S, 13, c - 13) : Text();
    // The byte after the label's "}" is dropped; in a UTF-8 page the character.
    S = c > 0 ? From(S, c + 1 + DroppedLength(run.settings.Page(), S, c + 1)) : From(S, 2);
    Text T = S;
    Text title;
    // Groups inside the title are taken whole. From "A {b} c} rest" the loop takes "A {b}", the
    // line after it adds " c", and "} rest" stays in the text with its brace.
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
  // Applies while slot 1 is the only one stored and has no title. The leading group is read from a
  // copy, so the returned text keeps it.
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

// A letter's Windows-1251 byte, or its UTF-8 form in a UTF-8 page.
Text LetterText(charset::PageCharset page, int byte) {
  const auto b = static_cast<unsigned char>(byte);
  if (page != charset::PageCharset::Utf8) return Text(1, static_cast<char>(b));
  Text utf8;
  charset::AppendUtf8(utf8, charset::Windows1251ToCodePoint(b));
  return utf8;
}

// One group of letter rules: prefix + name -> base + k for every letter k,
// a name always before every shorter name that begins it (the replacements
// are bytes above 0x7F, so the order of other names does not matter).
Text ReplaceLetters(Text text, const EntryRule& rule, charset::PageCharset page) {
  // Indices are sorted instead of names because k also selects the letter, as letter_base + k.
  std::vector<std::size_t> order(kLetterNames.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(), [](std::size_t a, std::size_t b) {
    return kLetterNames[a].size() > kLetterNames[b].size();
  });
  for (const std::size_t k : order) {
    Text name(kLetterNames[k]);
    if (rule.small_names) {
      // This shift is right only for names made of the capitals A to Z.
      for (char& c : name) c = static_cast<char>(c - 'A' + 'a');
    }
    text =
        ReplaceAll(text, Text(rule.pattern) + name, LetterText(page, rule.letter_base + static_cast<int>(k)));
  }
  return text;
}

}  // namespace

// The rows of the chain one after the other, each on the whole text.
Text ConvertEntry(Run& run, Text text) {
  // Sections leave the text before any row runs, so their labels and titles are registered as
  // written.
  text = ExtractSections(run, std::move(text));
  for (const EntryRule& rule : kEntryRules) {
    if (!rule.RunsWith(run.settings)) continue;
    // The space is added before the row's own pattern is searched for, so the pattern can match
    // it.
    if (rule.space_in_front) text = " " + text;
    switch (rule.kind) {
      case RuleKind::kReplace: text = ReplaceAll(text, rule.pattern, rule.open); break;
      case RuleKind::kWrap: text = WrapMacro(run, text, rule.AsWrap(run.settings.Page())); break;
      case RuleKind::kLetters: text = ReplaceLetters(text, rule, run.settings.Page()); break;
    }
  }
  return text;
}

}  // namespace quillmark::reference
