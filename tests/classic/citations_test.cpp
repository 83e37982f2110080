// The worked examples of citation resolution, each run against both the
// production function and the naive reference model.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "classic/citations.h"
#include "recorded_rules.h"
#include "reference/naive_citations.h"
#include "reference/outcome.h"

namespace {

using quillmark::Text;
using quillmark::testing::Differences;
using quillmark::testing::Fill;
using quillmark::testing::Outcome;
using quillmark::testing::Prepare;
using quillmark::testing::RunFresh;
using quillmark::testing::Show;

// Holds a table of citation texts with the page text and console output they must give. A row's
// setup fills the book table of a new run, then a resolver rewrites the text and reports keys it
// cannot find. Both resolvers go through the same row and are checked against its literals first
// and against each other last, so a mistake they share still fails.
struct Resolver {
  const char* name;
  // The pointer type comes from the reference function, so a production function with a different
  // signature stops the build.
  decltype(&quillmark::reference::ResolveCitations) resolve;
};

// The test fills its outcomes in this order: outcomes[0] is the reference's, outcomes[1] the
// production's.
const Resolver kBoth[] = {
    {"reference", &quillmark::reference::ResolveCitations},
    {"production", &quillmark::recorded::ResolveCitations},
};

// The number is both link target and visible text. An unknown key is written as X, so its link
// points to "#X".
Text Link(const Text& number) { return "<a class=\"ext\" href=\"#" + number + "\">" + number + "</a>"; }

// The key is printed as it was looked up, so an empty key leaves the full stop right after "not
// found: ".
Text NotFound(const Text& key) { return "[101:0] Error: Book not found: " + key + ".\r\n"; }

// A table as after reading: the given keys in slots 1, 2, ... numbered
// 1, 2, ..., and CurBook one past them.
Prepare Keys(std::vector<Text> keys) {
  // The keys are captured by copy because the returned function runs after the parameter is gone.
  return [keys](quillmark::Run& run) {
    run.table.StartReading();
    std::int32_t slot = 1;
    for (const Text& key : keys) {
      // The slot is passed twice, as position and as number: Keys({"a", "b"}) puts b in slot 2
      // with number 2 and leaves the cursor at 3.
      Fill(run, slot, key, slot);
      ++slot;
    }
    run.table.MoveCursor(slot);
  };
}

struct CiteCase {
  const char* what;
  Prepare setup;
  Text text;
  Text expected;
  // An empty string demands that nothing is reported.
  std::string console;
};

TEST(ResolveCitations, Examples) {
  // Sections take up slots 1 and 3, so slot and number differ: b sits in slot 4 with number 2. A
  // resolver that printed the slot would fail here.
  const Prepare sections_and_entries = [](quillmark::Run& run) {
    run.table.StartReading();
    Fill(run, 1, "empty", 0, "s1", "First");
    Fill(run, 2, "a", 1);
    Fill(run, 3, "empty", 1, "s2", "Second");
    Fill(run, 4, "b", 2);
    run.table.MoveCursor(5);
  };
  // A comma ends a key even if it is empty, so "a,,b" makes three lookups, but a blank rest after
  // the last comma adds none. The byte after "\\cite" is dropped whatever it is: "\\citep{a}"
  // loses the p and looks up "{a". A key list stops at the first closing brace, and braces left in
  // the text are removed.
  const CiteCase cases[] = {
      {"one key", Keys({"a"}), "x \\cite{a} y", "x [" + Link("1") + "] y", ""},
      {"unknown key reported", Keys({"a"}), "\\cite{a, b}.", "[" + Link("1") + ", " + Link("X") + "].",
       NotFound("b")},
      {"two citations", Keys({"a", "b"}), "p \\cite{a} q \\cite{b} r",
       "p [" + Link("1") + "] q [" + Link("2") + "] r", ""},
      {"doubled comma looks up the empty key", Keys({"a", "b"}), "\\cite{a,,b}",
       "[" + Link("1") + ", " + Link("X") + ", " + Link("2") + "]", NotFound("")},
      {"leading comma looks up the empty key", Keys({"a"}), "\\cite{,a}",
       "[" + Link("X") + ", " + Link("1") + "]", NotFound("")},
      {"trailing comma adds no key", Keys({"a"}), "\\cite{a,}", "[" + Link("1") + "]", ""},
      {"trailing comma and blanks add no key", Keys({"a"}), "\\cite{a , \t}", "[" + Link("1") + "]", ""},
      {"empty list is one empty key", Keys({"a"}), "\\cite{}", "[" + Link("X") + "]", NotFound("")},
      {"an entry stored with the empty key", Keys({"a", ""}), "\\cite{}", "[" + Link("2") + "]", ""},
      {"keys trimmed of blanks and control bytes", Keys({"a", "b"}), "\\cite{ a\t,\n b \r}",
       "[" + Link("1") + ", " + Link("2") + "]", ""},
      {"inner blanks stay in the key", Keys({"a b"}), "\\cite{a  b}", "[" + Link("X") + "]",
       NotFound("a  b")},
      {"case matters", Keys({"a"}), "\\cite{A}", "[" + Link("X") + "]", NotFound("A")},
      {"the key empty finds the first section", sections_and_entries, "\\cite{empty}", "[" + Link("0") + "]",
       ""},
      {"numbers come from the slots", sections_and_entries, "\\cite{b,a}",
       "[" + Link("2") + ", " + Link("1") + "]", ""},
      {"duplicate keys: the first slot wins", Keys({"a", "a"}), "\\cite{a}", "[" + Link("1") + "]", ""},
      {"slots from CurBook on are not searched",
       [](quillmark::Run& run) {
         // Keys leaves the cursor at 2, so b lands exactly in the first slot that the search must
         // not reach.
         Keys({"a"})(run);
         Fill(run, 2, "b", 2);
       },
       "\\cite{b}", "[" + Link("X") + "]", NotFound("b")},
      {"space before the brace", Keys({"a"}), "\\cite {a}", "[" + Link("X") + "]", NotFound("{a")},
      {"longer command name", Keys({"a"}), "\\citep{a}", "[" + Link("X") + "]", NotFound("{a")},
      {"converted key text does not match the raw key", Keys({"a--b"}), "\\cite{a&ndash;b}",
       "[" + Link("X") + "]", NotFound("a&ndash;b")},
      {"unclosed list: empty key, the rest follows", Keys({"a"}), "\\cite{a b", "[" + Link("X") + "]a b",
       NotFound("")},
      {"command at the very end", Keys({"a"}), "see \\cite", "see [" + Link("X") + "]", NotFound("")},
      {"same unknown key twice", Keys({}), "\\cite{q}\\cite{q}", "[" + Link("X") + "][" + Link("X") + "]",
       NotFound("q") + NotFound("q")},
      {"braces and placeholders go", Keys({}), "{a} &exSKOBKA b}{", "a  b", ""},
      {"braces inside the key list", Keys({"a"}), "\\cite{{a}}", "[" + Link("X") + "]", NotFound("{a")},
      {"placeholder inside a key", Keys({"a"}), "\\cite{a&exSKOBKA}", "[" + Link("X") + "]",
       NotFound("a&exSKOBKA")},
      {"no citation, no braces: unchanged", Keys({"a"}), "plain \\cit text", "plain \\cit text", ""},
  };
  for (const CiteCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Outcome> outcomes;
    for (const Resolver& resolver : kBoth) {
      SCOPED_TRACE(resolver.name);
      // The setup is applied again for this resolver, so table changes made by the other one
      // cannot affect it.
      outcomes.push_back(
          RunFresh(c.setup, [&](quillmark::Run& run) { return resolver.resolve(run, c.text); }));
      EXPECT_EQ(Show(outcomes.back().result), Show(c.expected));
      EXPECT_EQ(Show(outcomes.back().console), Show(c.console));
    }
    // The EXPECT checks above do not end the test, so this runs after a mismatch too. An empty
    // string means the outcomes agree.
    EXPECT_EQ(Differences(outcomes[0], outcomes[1]), "");
  }
}

}  // namespace

