/*
 * Writes the bibliography as an HTML page with a contents list, grouped entries and an optional
 * inline search script. WritePublicationPage picks one of three frames: a bare fragment, the
 * user's template as the head, or a head built here with the inline style sheet. Each of them
 * hands the same WriteBibliography an html::Rows over the page's sink, and there html::PageBody
 * supplies the ids, titles and entry text. The language tag chosen by PageLanguage decides between
 * Russian and English wording, both for the headings and for the script's argument.
 */
#include "page/publication_page.h"

#include <array>
#include <utility>

#include "base/lines.h"
#include "input/charset.h"
#include "model/arrange.h"
#include "page/html_renderer.h"
#include "run/run_state.h"

namespace quillmark {

namespace publication {

namespace {

// Babel's names for the languages a bibliography is most often in, and a
// few of their dialects.
constexpr std::array<std::pair<std::string_view, std::string_view>, 30> kBabelNames{{
    {"english", "en"},     {"american", "en"},   {"USenglish", "en"}, {"british", "en"},
    {"UKenglish", "en"},   {"russian", "ru"},    {"ukrainian", "uk"}, {"belarusian", "be"},
    {"bulgarian", "bg"},   {"serbian", "sr"},    {"german", "de"},    {"ngerman", "de"},
    {"austrian", "de"},    {"naustrian", "de"},  {"french", "fr"},    {"francais", "fr"},
    {"spanish", "es"},     {"italian", "it"},    {"portuguese", "pt"}, {"brazil", "pt"},
    {"polish", "pl"},      {"czech", "cs"},      {"slovak", "sk"},    {"dutch", "nl"},
    {"swedish", "sv"},     {"finnish", "fi"},    {"danish", "da"},    {"norsk", "nb"},
    {"greek", "el"},       {"turkish", "tr"},
}};

}  // namespace

// The match is exact and case-sensitive, so "ngerman" gives "de" while "German" gives the empty
// view, which callers take as unknown. The views returned point into the constant table and stay
// valid.
std::string_view TagOfBabelName(std::string_view name) {
  for (const auto& [babel, tag] : kBabelNames)
    if (babel == name) return tag;
  return {};
}

// The first source that answers wins: the setting, then the language the bibliography names, then
// a majority over its entries. A named language missing from the table, such as "latin", falls
// through to the majority, which can only give "ru" or "en".
std::string PageLanguage(const model::Bibliography& bibliography, const Settings& settings) {
  if (!settings.Lang.empty()) return settings.Lang;
  if (const std::string_view tag = TagOfBabelName(bibliography.named_language); !tag.empty()) return std::string(tag);
  return model::MajorityLanguage(bibliography) == model::Language::Russian ? "ru" : "en";
}

// Looks at the primary subtag only: "ru" and "ru-RU" pass, while "rus" fails because its third
// character is not a hyphen. The size test has to come first, since a two-character tag has no
// tag[2] to read.
bool SpeaksRussian(std::string_view tag) {
  return tag.substr(0, 2) == "ru" && (tag.size() == 2 || tag[2] == '-');
}

}  // namespace publication

namespace {

// The page's words in its language.
struct Words {
  std::string_view title;
  std::string_view contents;
};

Words WordsFor(bool russian) {
  if (russian) return {"Список литературы", "Содержание"};
  return {"Bibliography", "Contents"};
}

using Out = html::Rows;

// Leaves the body element open; write_rest in WritePublicationPage closes it after the
// bibliography. The language and the title can come from the user, so they go through the escaping
// helpers and are never appended raw.
void WriteHead(Out& out, const Run& run, std::string_view lang, std::string_view title) {
  std::string& t = out.row();
  t += "<!DOCTYPE html>\r\n<html lang=\"";
  html::AppendAttribute(t, lang, false);
  t += "\">\r\n<head>\r\n<meta charset=\"";
  // The declaration follows the Utf8 setting, while the rows are built with the charset from
  // settings.Page(). The two have to agree, or a browser would decode the page wrongly.
  t += run.settings.Utf8 ? "utf-8" : "windows-1251";
  t += "\">\r\n"
       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\r\n"
       "<meta name=\"color-scheme\" content=\"light dark\">\r\n"
       "<meta name=\"generator\" content=\"quillmark\">\r\n"
       "<title>";
  html::AppendText(t, title, false);
  t += "</title>\r\n<style>\r\n";
  // The style sheet's own lines end in LF; the page's in CR LF.
  ForEachLine(publication::StyleSheet(), [&t](std::string_view line) {
    t += line;
    t += "\r\n";
  });
  t += "</style>\r\n</head>\r\n<body>\r\n<h1>";
  html::AppendText(t, title, false);
  t += "</h1>";
  out.End();
}

void WriteBibliography(Run& run, Out& out, const model::Bibliography& bibliography, std::string_view lang) {
  const bool russian = publication::SpeaksRussian(lang);
  const Words words = WordsFor(russian);
  html::PageBody body(run, bibliography);
  // This reference is taken once and filled again after each End, so the code relies on row()
  // giving the same string for as long as out lives.
  std::string& t = out.row();
  t += "<section class=\"bibliography\"";
  // A fragment takes its language with it into the page that includes it.
  if (run.settings.Fragment) {
    t += " lang=\"";
    html::AppendAttribute(t, lang, false);
    t += "\"";
  }
  t += ">";
  out.End();
  // Without sections there is nothing to link to, so the nav is left out altogether and no empty
  // list is written.
  if (!bibliography.sections.empty()) {
    t += "<nav class=\"bib-contents\" aria-label=\"";
    // Appended without escaping, which works because both wordings are literals free of markup
    // characters. Text from elsewhere would need AppendAttribute here.
    t += words.contents;
    t += "\"><ul>";
    out.End();
    for (std::size_t j = 0; j < bibliography.sections.size(); ++j) {
      t += "<li>";
      body.AppendContentsLink(t, j);
      t += "</li>";
      out.End();
    }
    t += "</ul></nav>";
    out.End();
  }
  const html::Citations& citations = body.citations();
  // Tells whether a group's section is still open. With two groups, the first callback only opens,
  // the second closes the first and opens its own, and the test after the walk closes the second.
  // Entries of a list without groups sit directly in the outer section.
  bool in_group = false;
  body.Walk(
      [&](std::size_t j) {
        if (in_group) t += "</section>\r\n";
        in_group = true;
        t += "<section class=\"bib-group\" aria-labelledby=\"";
        // The same id labels the section and marks its h2. The search script also finds a group by
        // this heading id when it pairs contents links with groups, so the heading must keep it.
        t += body.Id(j);
        t += "\"><h2 id=\"";
        t += body.Id(j);
        t += "\">";
        t += body.Title(j);
        t += "</h2>";
        out.End();
      },
      [&](std::size_t i) {
        t += "<div class=\"bib-entry\"";
        body.AppendId(t, i);
        t += ">";
        // Author-year styles print no label: the text takes the whole line.
        if (citations.ShowsMarks()) {
          t += "<span class=\"bib-mark\">[";
          t += citations.MarkOf(i);
          t += "]</span>";
        }
        t += "<div class=\"bib-text\">";
        body.AppendEntryText(t, i);
        t += "</div></div>";
        out.End();
      });
  if (in_group) {
    t += "</section>";
    out.End();
  }
  body.PutScripts(out);
  // Written last inside the section, because the script reads the entries already parsed and takes
  // its own parent element as the root to search.
  if (run.settings.Search) {
    t += "<script>";
    t += publication::SearchScript();
    // Completes the call that SearchScript leaves open; without this piece the script would not
    // parse.
    t += russian ? "true));" : "false));";
    t += "</script>";
    out.End();
  }
  t += "</section>";
  out.End();
}

}  // namespace

// The order of the tests sets the precedence: a fragment ignores both the template and the title,
// and a named template ignores the title. The lambdas capture locals by reference, so they must
// run before this function returns.
void WritePublicationPage(Run& run, const PageTarget& target, const model::Bibliography& bibliography,
                          std::string_view lang) {
  const charset::PageCharset page = run.settings.Page();
  if (run.settings.Fragment) {
    WriteBarePage(run, target, [&](PageSink& sink) {
      Out out(sink, page);
      WriteBibliography(run, out, bibliography, lang);
    });
    return;
  }
  // Shared by the two whole-page routes; a fragment must not get these closing tags, as it goes
  // inside another page's body.
  const auto write_rest = [&](Out& out) {
    WriteBibliography(run, out, bibliography, lang);
    out.row() += "</body>\r\n</html>";
    out.End();
  };
  if (run.settings.TplNamed) {
    // The user's template is the head of the page, up to its <body> and
    // whatever should stand above the bibliography.
    WritePageThrough(run, target, page, [&](LineReader& tpl, PageSink& sink) {
      // The template goes straight to the sink before any row exists, so its bytes come first in
      // the page.
      html::CopyTemplate(tpl, sink);
      Out out(sink, page);
      write_rest(out);
    });
    return;
  }
  std::string title;
  // An empty title counts as none given, and the default wording for the page's language is used.
  if (run.settings.Title && !run.settings.Title->empty()) {
    // A title from the command line is UTF-8 or, failing that, Windows-1251
    // like the inputs of the default mode.
    const std::string& given = *run.settings.Title;
    // The test works because Windows-1251 Russian text is rarely valid UTF-8: the bytes CF F0
    // fail, since CF must be followed by a byte from 80 to BF. Plain ASCII passes and is kept as
    // it is. Either way title ends up as UTF-8, whatever the page's charset.
    if (charset::IsValidUtf8(given)) {
      title = given;
    } else {
      charset::AppendWindows1251AsUtf8(title, given);
    }
  } else {
    title = WordsFor(publication::SpeaksRussian(lang)).title;
  }
  WriteBarePage(run, target, [&](PageSink& sink) {
    Out out(sink, page);
    WriteHead(out, run, lang, title);
    write_rest(out);
  });
}

}  // namespace quillmark
