// Names in bold (/highlight=): the persons asked for are found among an
// entry's split names (last names equal, first names compatible by their
// initials), and every form a style may print a matched person's name in
// is marked in the entry's text as a Highlight part.
//
// The forms are found in one pass over each text (Aho-Corasick over the
// text with its spaces and ties read as one space), so the time is linear
// in the text and the forms, whatever they hold.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/bibliography.h"

namespace quillmark::model {

// A person as the command line names one: "Donald E. Knuth" or
// "Knuth, Donald E." (the last word, or what stands before the comma, is
// the last name).
struct PersonQuery {
  std::vector<std::string> first;  // the first names' words
  std::string last;
};
PersonQuery ParsePerson(std::string_view name);

// Whether a split name is the person's: the last names equal without case,
// and the first names word by word equal, or of the same initial where
// either is an initial, as far as both go.
bool SamePerson(const PersonQuery& person, const Name& name);

// The forms a style may print a name in: first names in full or as
// initials (with and without dots and spaces), before or after the last
// name, with the "von" part and without. Spaces stand as one " ".
std::vector<std::string> PrintedForms(const Name& name);

// Finds a set of forms in texts: the leftmost longest occurrences that
// stand as whole words (no letter or digit right before or after), with any
// run of spaces, tabs, line ends, no-break and thin spaces in the text
// matching one space of a form.
class FormMatcher {
 public:
  explicit FormMatcher(const std::vector<std::string>& forms);
  // The occurrences in text, as [begin, end) byte ranges in order.
  std::vector<std::pair<std::size_t, std::size_t>> Find(std::string_view text) const;
  bool Empty() const { return nodes_.size() <= 1; }

 private:
  struct Node {
    std::int32_t fail = 0;
    std::int32_t depth = 0;
    bool terminal = false;     // a form ends here
    std::int32_t shorter = 0;  // the next node along the failure links where a form ends, 0: none
  };
  std::int32_t Next(std::int32_t node, unsigned char byte) const;
  std::vector<Node> nodes_;
  std::unordered_map<std::uint64_t, std::int32_t> edges_;  // node * 256 + byte -> node
};

// Marks the forms of the persons asked for in the entry's text (its
// extras' names decide who is there). Returns whether any was found.
bool HighlightNames(Bibliography& bibliography, Entry& entry, const std::vector<PersonQuery>& people);
void HighlightNames(Bibliography& bibliography, const std::vector<std::string>& names);

}  // namespace quillmark::model
