/*
 * Turns each \cite in an entry's text into a bracketed list of links, taking the numbers from the
 * run's table and reporting unknown keys on its console, then strips the braces and placeholders
 * that earlier rules left.
 */
#include "reference/naive_citations.h"

#include <string>

#include "reference/naive_text_rules.h"

namespace quillmark::reference {

Text ResolveCitations(Run& run, Text text) {
  Text S = std::move(text);
  Position p;
  while ((p = Pos("\\cite", S)) > 0) {
    // "\\cite" and the byte after it (a character in a UTF-8 page) go.
    const Position s = p + 5 + DroppedLength(run.settings.Page(), S, p + 5);
    const Text R = From(S, s);
    const Position c = Pos("}", R);
    Text K = c > 0 ? Copy(R, 1, c - 1) : Text();
    Text links;
    // The body runs at least once, so an empty list, or a \cite without "}", still looks up the
    // empty key.
    do {
      Position k = Pos(",", K);
      if (k == 0) k = Len(K) + 1;
      const Text key = Trim(Copy(K, 1, k - 1));
      K = Trim(From(K, k + 1));
      std::int32_t found = 0;
      for (std::int32_t i = 1; i <= run.table.CurBook() - 1; ++i) {
        if (run.table[i].Key == key) {
          found = i;
          break;
        }
      }
      Text N;
      if (found > 0) {
        N = std::to_string(run.table[found].Number);
      } else {
        run.console.Error(101, 0, "Book not found: " + key + ".");
        N = "X";
      }
      links += "<a class=\"ext\" href=\"#" + N + "\">" + N + "</a>, ";
    } while (!K.empty());
    links = Copy(links, 1, Len(links) - 2);
    S = Copy(S, 1, p - 1) + "[" + links + "]" + (c > 0 ? From(S, s + c) : From(S, s));
  }
  // Braces go first because their removal can form a placeholder: "&ex{}SKOBKA" becomes
  // "&exSKOBKA", which the last replacement then deletes.
  S = ReplaceAll(S, "{", "");
  S = ReplaceAll(S, "}", "");
  S = ReplaceAll(S, "&exSKOBKA", "");
  return S;
}

}  // namespace quillmark::reference
