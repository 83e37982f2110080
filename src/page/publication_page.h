// The publication page: a bibliography as people put it on the web, a page
// of their publications or a reading list. Entries stand in a column beside
// their marks, sections are groups with their headings, and the page reads
// well on a phone, in a dark scheme and on paper. Its options: /search (a
// search box that a small inline script adds), /fragment (the bibliography's
// section alone, for another page to include), /title= and /lang=.
#pragma once

#include <string>
#include <string_view>

#include "model/bibliography.h"
#include "page/page_output.h"

namespace quillmark {

struct Settings;

namespace publication {

// The page's language as a tag for lang: the one /lang= gives; else the
// language the bibliography's language commands name most, where it is one
// of the languages below; else Russian where Cyrillic letters outnumber
// Latin ones in the entries, and English otherwise.
std::string PageLanguage(const model::Bibliography& bibliography, const Settings& settings);

// The tag for a babel language name ("ngerman" gives "de"), or empty.
std::string_view TagOfBabelName(std::string_view name);

// Whether the page's own words (title, search box, count) are Russian: its
// language is Russian. Every other language gets English words.
bool SpeaksRussian(std::string_view tag);

// The built-in style sheet and the search script; the script is a call
// whose argument (true for Russian words) the page appends with the closing
// "));".
std::string_view StyleSheet();
std::string_view SearchScript();

}  // namespace publication

// Writes the publication page in the language lang (PageLanguage): the
// built-in head (or the template /tpl= names), the bibliography's section,
// and the page's end; with /fragment the section alone. A citation of a key
// that is no entry's is reported on the console, as for the /latex page.
void WritePublicationPage(Run& run, const PageTarget& target, const model::Bibliography& bibliography,
                          std::string_view lang);

}  // namespace quillmark
