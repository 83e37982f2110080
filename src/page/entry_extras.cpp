/*
 * Turns an entry's record into HTML appended after its text: link buttons, a folded abstract,
 * folded BibTeX source and an empty span whose title carries citation metadata. AppendExtras
 * writes those blocks in that order into the caller's row, each only if its switch is on and the
 * entry has something for it. For the last block it calls CoinsContext, which gathers fields,
 * authors and pages into one query string through Context. That string is percent-encoded value by
 * value first and escaped for HTML only when it enters the attribute.
 */
#include "page/entry_extras.h"

#include "base/text_search.h"
#include "latex/latex_links.h"
#include "model/arrange.h"

namespace quillmark::html {

namespace {

std::string_view Word(model::Language language, std::string_view english, std::string_view russian) {
  return language == model::Language::Russian ? russian : english;
}

// The string starts with a complete pair, so each Add can put "&" in front without asking whether
// it is the first.
class Context {
 public:
  void Add(std::string_view key, std::string_view value) {
    // Callers pass absent fields unchecked and rely on this to leave the key out.
    if (value.empty()) return;
    out_ += '&';
    out_ += key;
    out_ += '=';
    latex::AppendComponent(out_, value);
  }
  std::string out_ = "ctx_ver=Z39.88-2004";
};

// "12--34", "12–34" (the reading's en dash), "12-34": the first and last page.
std::pair<std::string_view, std::string_view> PageRange(std::string_view pages) {
  // Dashes are tried by kind, not by position, so a hyphen inside a page label does not split a
  // range that has an en dash: "A-1–A-5" gives "A-1" and "A-5".
  for (const std::string_view dash : {"\xE2\x80\x93", "\xE2\x80\x94", "-"}) {
    const std::size_t at = pages.find(dash);
    if (at == std::string_view::npos) continue;
    // For "12--34" the hyphen is found at 2, end moves from 3 to 4, and the second part is "34".
    std::size_t end = at + dash.size();
    while (end < pages.size() && pages[end] == '-') ++end;
    return {pages.substr(0, at), pages.substr(end)};
  }
  // A single page has an empty end, so Add later writes no rft.epage.
  return {pages, {}};
}

}  // namespace

std::string CoinsContext(const model::Entry& entry) {
  const model::Extras& x = entry.Record().extras;
  const auto field = [&](std::string_view name) -> std::string_view {
    const std::string* value = x.Plain(name);
    return value != nullptr ? std::string_view(*value) : std::string_view();
  };
  const auto either = [&](std::string_view a, std::string_view b) { return field(a).empty() ? field(b) : field(a); };
  Context c;
  const std::size_t category = model::TypeCategory(entry.Type());
  const std::string_view title = field("title");
  switch (category) {
    case 0:
      c.Add("rft_val_fmt", "info:ofi/fmt:kev:mtx:journal");
      c.Add("rft.genre", "article");
      c.Add("rft.atitle", title);
      c.Add("rft.jtitle", either("journal", "journaltitle"));
      break;
    case 2:
    case 3:
      c.Add("rft_val_fmt", "info:ofi/fmt:kev:mtx:book");
      c.Add("rft.genre", category == 2 ? "bookitem" : "proceeding");
      c.Add("rft.atitle", title);
      c.Add("rft.btitle", field("booktitle"));
      break;
    case 4:
      c.Add("rft_val_fmt", "info:ofi/fmt:kev:mtx:dissertation");
      c.Add("rft.title", title);
      c.Add("rft.inst", field("school"));
      break;
    default:
      c.Add("rft_val_fmt", "info:ofi/fmt:kev:mtx:book");
      c.Add("rft.genre", category == 1 ? "book" : category == 5 ? "report" : "document");
      c.Add("rft.btitle", title);
      break;
  }
  bool first = true;
  for (const model::NameList& list : x.names) {
    if (list.field != "author") continue;
    for (const model::Name& name : list.names) {
      // The joined name is a temporary, so it is copied into a string before the statement ends.
      // "van" and "Dyke" give "van Dyke".
      const std::string last(TrimSpace((name.von.empty() ? "" : name.von + " ") + name.last));
      if (first) {
        c.Add("rft.aulast", last);
        c.Add("rft.aufirst", name.first);
        first = false;
      }
      c.Add("rft.au", name.first.empty() ? last : last + ", " + name.first);
    }
  }
  std::string date(either("year", "date"));
  // Only a bare four-byte year takes the month: "2021" with month 3 becomes "2021-03", while a
  // full date stays as it is.
  if (const int month = model::MonthOf(field("month")); month > 0 && date.size() == 4)
    date += (month < 10 ? "-0" : "-") + std::to_string(month);
  c.Add("rft.date", date);
  c.Add("rft.volume", field("volume"));
  c.Add("rft.issue", either("number", "issue"));
  if (const std::string_view pages = field("pages"); !pages.empty()) {
    c.Add("rft.pages", pages);
    const auto [start, end] = PageRange(pages);
    c.Add("rft.spage", TrimSpace(start));
    c.Add("rft.epage", TrimSpace(end));
  }
  c.Add("rft.pub", field("publisher"));
  c.Add("rft.series", field("series"));
  c.Add("rft.edition", field("edition"));
  c.Add("rft.isbn", field("isbn"));
  c.Add("rft.issn", field("issn"));
  // The prefix would make the value non-empty even without a DOI, so Add's own check is not enough
  // here.
  if (const std::string_view doi = field("doi"); !doi.empty()) c.Add("rft_id", "info:doi/" + std::string(doi));
  return std::move(c.out_);
}

void AppendExtras(std::string& out, const model::Entry& entry, const ExtrasShown& shown, model::Language language,
                  const CitationWriter& cite) {
  const model::Extras& x = entry.Record().extras;
  if (shown.links && !x.links.empty()) {
    out += " <span class=\"biblinks\">";
    for (std::size_t k = 0; k < x.links.size(); ++k) {
      if (k > 0) out += ' ';
      out += "<a class=\"ext biblink\" href=\"";
      AppendAttribute(out, x.links[k].href, false);
      out += "\">";
      AppendText(out, x.links[k].label, false);
      out += "</a>";
    }
    out += "</span>";
  }
  if (shown.abstract && !x.abstract.Empty()) {
    out += "<details class=\"bibabstract\"><summary>";
    out += Word(language, "Abstract", "Аннотация");
    out += "</summary><div>";
    // Citations in the abstract go through the caller's writer, so keys it misses are reported by
    // the caller after this returns.
    AppendInline(out, x.abstract, cite);
    out += "</div></details>";
  }
  if (shown.source && !entry.Record().source.empty()) {
    out += "<details class=\"bibsource\"><summary>BibTeX</summary><pre>";
    // The lines as written: element text keeps no control byte but the line end.
    std::string_view rest = entry.Record().source;
    // AppendText drops line ends along with other control bytes, so each line is passed without
    // its "\n", which is then added by hand.
    for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(end + 1)) {
      AppendText(out, rest.substr(0, end), false);
      out += '\n';
    }
    // What follows the last line end, or the whole source if it has none.
    AppendText(out, rest, false);
    out += "</pre></details>";
  }
  if (shown.coins && !entry.Record().fields.empty()) {
    out += "<span class=\"Z3988\" title=\"";
    // The "&" between pairs becomes "&amp;" here.
    AppendAttribute(out, CoinsContext(entry), false);
    out += "\"></span>";
  }
}

}  // namespace quillmark::html
