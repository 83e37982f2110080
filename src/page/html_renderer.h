// The HTML renderer of the extensions' bibliography: the model's inline
// content as HTML (every style an element, text escaped, citations linked to
// the entries' anchors) and the whole /latex page in the page's charset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "model/bibliography.h"
#include "page/citation_text.h"
#include "page/page_output.h"

namespace quillmark {

struct Run;

// Beside the source's own length, what the marks that citations show may
// take in all (real ones take a small part of the input): a label of a
// hundred kilobytes cited ten thousand times would otherwise make a page of
// a gigabyte.
inline constexpr std::size_t kCitedMarksAllowance = std::size_t{1} << 20;

// What the marks a bibliography's citations show may still take: its
// source's length and kCitedMarksAllowance beside it.
class MarksAllowance {
 public:
  explicit MarksAllowance(const model::Bibliography& bibliography)
      : left_(bibliography.source_size + kCitedMarksAllowance) {}
  // One that allows marks of this many bytes in all.
  explicit MarksAllowance(std::size_t bytes) : left_(bytes) {}
  // Whether a mark of size bytes may still be shown; if so it is counted.
  bool Take(std::size_t size) {
    if (size > left_) {
      ++refused_;
      return false;
    }
    left_ -= size;
    taken_ += size;
    return true;
  }
  std::size_t Left() const { return left_; }
  // What the marks shown took, and how many were refused.
  std::size_t Taken() const { return taken_; }
  std::size_t Refused() const { return refused_; }

 private:
  std::size_t left_;
  std::size_t taken_ = 0;
  std::size_t refused_ = 0;
};

namespace html {

// Appends text as element content; inside a hidden annotation (an HTML
// comment) a hyphen as a reference too, since two would end it. Control
// bytes are left out.
void AppendText(std::string& out, std::string_view text, bool in_comment);
// The same for an attribute value, whose quotes are escaped too.
void AppendAttribute(std::string& out, std::string_view text, bool in_comment);

// Writes a citation: linked is false inside a link.
using CitationWriter = std::function<void(std::string& out, const cite::Call& call, bool linked)>;

// Appends inline content as UTF-8 HTML. Content inside a link (a contents
// line) shows its links as their text and its citations unlinked: an <a>
// cannot hold another.
void AppendInline(std::string& out, model::InlineView content, const CitationWriter& cite,
                  bool inside_link = false);

// The HTML an entry's mark shows (citations in it show their keys), or the
// empty text where the entry has none.
std::string MarkHtml(bool has_label, model::InlineView mark);

// The citations of a bibliography's texts, as its style prints them: each
// cited work links to its entry's anchor and shows the entry's mark (or its
// number, once the marks shown have taken their allowance) or its author
// and year; a key that is no entry's shows "?", as LaTeX shows it, and is
// noted as missing, in the order met.
class Citations {
 public:
  explicit Citations(const model::Bibliography& bibliography);
  void Write(std::string& out, const cite::Call& call, bool linked);
  CitationWriter Writer() {
    return [this](std::string& out, const cite::Call& call, bool linked) { Write(out, call, linked); };
  }
  // The mark text of entry i: its mark's HTML, or its number (valid until
  // the next call); empty where the style shows no marks.
  std::string_view MarkOf(std::size_t i) const;
  // Entry i's mark's HTML, empty where it has none.
  std::string_view MarkHtmlOf(std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : mark_ends_[i - 1];
    return std::string_view(marks_).substr(begin, mark_ends_[i] - begin);
  }
  // Entry i's number as text (valid until the next call).
  std::string_view NumberText(std::size_t i) const;
  // The same appended to out, and MarkOf appended: these may be called on
  // several threads at once.
  void AppendNumber(std::string& out, std::size_t i) const;
  void AppendMark(std::string& out, std::size_t i) const;
  // Whether the entries show marks in square brackets.
  bool ShowsMarks() const { return !model::AuthorYear(bibliography_.citation_style); }
  std::vector<std::string> missing;

  // What a thread needs to write citations while others do: a share of
  // the marks' allowance, its own list of missing keys and its own record
  // of the works cited.
  struct Own {
    explicit Own(const model::Bibliography& bibliography);
    MarksAllowance marks{0};
    std::vector<std::string> missing;
    cite::Writer text;
  };
  // Write, with own's state in place of this one's; several threads may
  // call it at once, each with an Own of its own. It shows what Write would
  // show here as long as own's share refused no mark and the allowance
  // covers what own's marks took (TakeMarks, in page order), and a work's
  // first citation shows what any other does (FirstCitationsDiffer).
  void WriteWith(Own& own, std::string& out, const cite::Call& call, bool linked) const;
  bool FirstCitationsDiffer() const { return cite::Writer::FirstCitationsDiffer(bibliography_.citation_style); }
  // A share of what the allowance has left, for one of parts threads.
  MarksAllowance MarksShare(std::size_t parts) const { return MarksAllowance(marks_left_.Left() / parts); }
  bool TakeMarks(std::size_t bytes) { return marks_left_.Take(bytes); }

 private:
  const model::Bibliography& bibliography_;
  // The marks' HTML one after another; entry i's ends at mark_ends_[i].
  std::string marks_;
  std::vector<std::size_t> mark_ends_;
  // Each entry's number, apart from the entries: a page of many citations
  // looks them up in no order.
  std::vector<std::uint32_t> numbers_;
  mutable char number_[24] = {};
  MarksAllowance marks_left_;
  cite::Writer text_;
};

// The number entry i shows and its anchor takes.
std::size_t NumberOf(const model::Bibliography& bibliography, std::size_t i);

// An entry's content as the page shows it, with its citations resolved.
std::string EntryHtml(model::InlineView content, Citations& citations, bool inside_link = false);

// Content as HTML with each citation shown as the \cite it was, for the
// /debug dump of an entry while the bibliography is being read.
std::string DebugHtml(model::InlineView content);

// The ids of a page's sections: a section's label where that is a usable
// one (not empty, no white space or quote, not all digits like an entry's,
// not taken), else "section-" and its position; one already taken gets "-"
// and the position until it is free. The position counts the page's rows
// from 1, entries and sections, as they stand.
std::vector<std::string> SectionIds(const model::Bibliography& bibliography);

// Ends a row made in UTF-8 with CR LF and leaves in out the bytes the page
// takes: the same bytes where the page's charset holds them as they are,
// else converted. utf8 is left empty.
void EndRow(std::string& utf8, std::string& out, charset::PageCharset page);

// A page's lines are made in UTF-8 and written in the page's charset, a
// line at a time.
class Rows {
 public:
  Rows(PageSink& out, charset::PageCharset page) : out_(out), page_(page) {}
  std::string& row() { return utf8_; }
  // Ends the line with CR LF and hands it over.
  void End();

 private:
  PageSink& out_;
  charset::PageCharset page_;
  std::string utf8_;
  std::string converted_;
};

// Reports each key that is no entry's on the console, and forgets them.
void ReportMissing(Run& run, std::vector<std::string>& missing);

// Copies the template's lines onto the page, each ended by CR LF.
void CopyTemplate(LineReader& tpl, PageSink& out);

// What the page shows after an entry's text (entry_extras.h).
struct ExtrasShown {
  bool links = false;
  bool abstract = false;
  bool source = false;
  bool coins = false;
  bool Any() const { return links || abstract || source || coins; }
};

// What the /latex page and the publication page make alike of a
// bibliography: its citations, its sections' ids and titles, each entry's
// text with the extras the options show, and the order of the rows. A
// citation of a key that is no entry's is reported on the console where the
// text that holds it is made.
class PageBody {
 public:
  PageBody(Run& run, const model::Bibliography& bibliography);

  // Calls section(j) for each section right before the first entry it holds
  // (or at the end, when it holds none) and entry(i) for each entry, in page
  // order.
  template <typename OnSection, typename OnEntry>
  void Walk(OnSection&& section, OnEntry&& entry) const {
    const std::vector<model::Section>& sections = bibliography_.sections;
    std::size_t next = 0;
    for (std::size_t i = 0; i <= bibliography_.entries.size(); ++i) {
      for (; next < sections.size() && sections[next].first_entry <= i; ++next) section(next);
      if (i < bibliography_.entries.size()) entry(i);
    }
  }

  const std::string& Id(std::size_t section) const { return ids_[section]; }
  // A section's title as its heading shows it.
  std::string Title(std::size_t section);
  // Appends a contents line's link to a section. The title shows inside the
  // link, and what it cites is reported with the heading, not here.
  void AppendContentsLink(std::string& row, std::size_t section);
  // Appends the id attribute of an entry's anchor, ` id="3"`, where the
  // entry first appears; a later appearance (under a second group) leaves
  // the anchor to the first and gets none.
  void AppendId(std::string& row, std::size_t entry) const;
  // Appends an entry's content and its extras.
  void AppendEntryText(std::string& row, std::size_t entry);
  // Whether entries show extras after their content.
  bool ShowsExtras() const { return extras_.Any(); }
  // Appends an entry's content, without extras, its citations showing what
  // cited (called in their order) appends.
  void AppendEntryContent(std::string& row, std::size_t entry, const CitationWriter& cited) const;
  // Ends the rows with the scripts the entries' extras need, if any.
  void PutScripts(Rows& rows) const;

  Citations& citations() { return citations_; }

 private:
  Run& run_;
  const model::Bibliography& bibliography_;
  Citations citations_;
  std::vector<std::string> ids_;
  ExtrasShown extras_;
};

}  // namespace html

// The /latex page: the template, the contents list and every section and
// entry as rows of well-formed HTML in the page's charset (Windows-1251,
// characters it lacks as numeric references; or UTF-8), then the closing of
// the table, body and page. A citation of a key that is no entry's is
// reported on the console.
void WriteLatexHtmlPage(Run& run, const PageTarget& target, const model::Bibliography& bibliography);

}  // namespace quillmark
