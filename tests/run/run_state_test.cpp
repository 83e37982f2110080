// The bibliography table's slot rules, which every later phase relies on.
#include "run/run_state.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace quillmark {
namespace {

class TableTest : public ::testing::Test {
 public:
  void SetUp() override {
    table_ = std::make_unique<BookTable>();
    table_->StartReading();
  }
  BookTable& t() { return *table_; }

  // One entry as the reader stores it: numbered first, then stored.
  void Entry(const std::string& key) {
    t().NumberNextEntry();
    t().StoreEntry(key, "<" + key + ">");
  }
  // The page as the writer walks it: "S:label" for sections, "key#number".
  std::string Page() {
    std::string page;
    for (std::int32_t slot = 1; slot < t().CurBook(); ++slot) {
      const RBook& book = t()[slot];
      if (!page.empty()) page += ' ';
      page += book.Key == SectionMarker ? "S:" + Text(book.Anchor) + "#" + std::to_string(book.Number)
                                        : Text(book.Key) + "#" + std::to_string(book.Number);
    }
    return page;
  }

  std::unique_ptr<BookTable> table_;
};

TEST_F(TableTest, SectionsAndEntriesTakeSlotsInPageOrder) {
  struct Case {
    const char* name;
    void (*build)(TableTest&);
    const char* page;
  };
  const Case cases[] = {
      {"a section before the first entry takes slot 1 with number 0",
       [](TableTest& t) {
         t.t().RegisterSection("s1", "One");
         t.Entry("a");
         t.Entry("b");
       },
       "S:s1#0 a#1 b#2"},
      {"a section between entries lands after the entry being read",
       [](TableTest& t) {
         t.Entry("a");
         t.t().NumberNextEntry();
         t.t().RegisterSection("s1", "One");  // met while entry b is converted
         t.t().StoreEntry("b", "");
         t.Entry("c");
       },
       "a#1 b#2 S:s1#2 c#3"},
      {"a second section before the first entry follows the first entry",
       [](TableTest& t) {
         t.t().RegisterSection("s1", "One");
         t.t().RegisterSection("s2", "Two");
         t.Entry("a");
         t.Entry("b");
       },
       "S:s1#0 a#1 S:s2#0 b#1"},
      {"two sections between the same entries share one slot",
       [](TableTest& t) {
         t.Entry("a");
         t.t().NumberNextEntry();
         t.t().RegisterSection("s1", "One");
         t.t().RegisterSection("s2", "Two");
         t.t().StoreEntry("b", "");
       },
       "a#1 b#2 S:s2#2"},
      {"a section met while the first entry is read takes slot 1",
       [](TableTest& t) {
         t.t().NumberNextEntry();
         t.t().RegisterSection("s1", "One");
         t.t().StoreEntry("a", "");
         t.Entry("b");
       },
       "S:s1#0 a#0 b#1"},
  };
  for (const Case& c : cases) {
    SetUp();
    c.build(*this);
    EXPECT_EQ(Page(), c.page) << c.name;
  }
}

TEST_F(TableTest, ASecondSectionWithNoEntryAfterItIsNeverWalked) {
  t().RegisterSection("s1", "One");
  t().RegisterSection("s2", "Two");
  EXPECT_EQ(t().CurBook(), 2);
  EXPECT_EQ(t()[3].Key, "empty");
  EXPECT_EQ(Page(), "S:s1#0");
}

TEST_F(TableTest, LookupFindsTheFirstSlotBelowCurBook) {
  Entry("a");
  Entry("dup");
  Entry("dup");
  t().NumberNextEntry();
  t().RegisterSection("s", "T");
  t().StoreEntry("b", "");
  EXPECT_EQ(t().FindKey("a"), 1);
  EXPECT_EQ(t().FindKey("dup"), 2);
  EXPECT_EQ(t().FindKey("empty"), 5);  // the first section slot
  EXPECT_EQ(t().FindKey("A"), 0);      // keys are compared byte for byte
  EXPECT_EQ(t().FindKey("b"), 4);
  // A section registered while the page is written goes beyond the page and
  // changes no lookup.
  t().RegisterSection("late", "Late");
  EXPECT_EQ(t().FindKey("empty"), 5);
  EXPECT_EQ(t()[t().CurBook() + 1].Anchor, "late");
  // Storing moves CurBook, and the new slot is found.
  Entry("c");
  EXPECT_EQ(t().FindKey("c"), 6);  // and CurBook skips the section registered late
}

// The first lookups go through the slots, later ones through the index:
// both give the first slot and its number, and both see CurBook move.
TEST_F(TableTest, LookupsGiveTheSameSlotsBeforeAndAfterTheIndexIsBuilt) {
  Entry("a");
  Entry("dup");
  Entry("dup");
  for (int round = 0; round < 40; ++round) {
    ASSERT_EQ(t().FindKey("dup"), 2) << round;
    ASSERT_EQ(t().NumberOfKey("dup"), 2) << round;
    ASSERT_EQ(t().FindKey("a"), 1) << round;
    ASSERT_EQ(t().FindKey("late"), round < 20 ? 0 : 4) << round;
    ASSERT_EQ(t().NumberOfKey("late"), round < 20 ? std::nullopt : std::optional<std::int32_t>(4)) << round;
    if (round == 19) Entry("late");
  }
  // A number written below CurBook is what the next lookup gives, though
  // the index kept the old one.
  RBook renumbered;
  renumbered.Key = "dup";
  renumbered.Number = 7;
  t().Put(2, renumbered);
  EXPECT_EQ(t().NumberOfKey("dup"), 7);
}

TEST_F(TableTest, TheTableGrowsPastAThousandSlotsWithTheSameRules) {
  for (int i = 1; i <= 3000; ++i) {
    if (i % 1000 == 0) {
      t().NumberNextEntry();
      t().RegisterSection("s" + std::to_string(i), "T");
      t().StoreEntry("k" + std::to_string(i), "");
      continue;
    }
    Entry("k" + std::to_string(i));
  }
  // Three sections ride along after entries 1000, 2000 and 3000.
  EXPECT_EQ(t().CurBook(), 3004);
  EXPECT_EQ(t()[1001].Key, "empty");
  EXPECT_EQ(t()[1001].Number, 1000);
  EXPECT_EQ(t()[1002].Key, "k1001");
  EXPECT_EQ(t()[1002].Number, 1001);
  EXPECT_EQ(t()[3003].Key, "empty");
  EXPECT_EQ(t().FindKey("k2999"), 3001);
  EXPECT_EQ(t()[3001].Number, 2999);
  // Slots far beyond the page read as free.
  EXPECT_EQ(t()[100000].Key, "");
  EXPECT_EQ(t()[100000].Number, 0);
}

}  // namespace
}  // namespace quillmark
