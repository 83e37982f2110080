#include "page/html_renderer.h"

#include <cstdint>
#include <unordered_set>

#include "input/charset.h"
#include "run/run_state.h"

namespace quillmark {

namespace html {

namespace {

using model::Ev;
using model::Part;
using model::Style;


struct Element {
  std::string_view open;
  std::string_view close;
};

Element ElementOf(Style style) {
  switch (style) {
    case Style::Italic: return {"<i>", "</i>"};
    case Style::Upright: return {"<span style=\"font-style:normal\">", "</span>"};
    case Style::Bold: return {"<b>", "</b>"};
    case Style::SmallCaps: return {"<span style=\"font-variant:small-caps\">", "</span>"};
    case Style::Sans: return {"<span style=\"font-family:sans-serif\">", "</span>"};
    case Style::Code: return {"<code>", "</code>"};
    case Style::Underline: return {"<u>", "</u>"};
    case Style::Superscript: return {"<sup>", "</sup>"};
    case Style::Subscript: return {"<sub>", "</sub>"};
    case Style::None: break;
  }
  return {};
}

void Append(std::string& out, std::string_view text, bool in_comment, bool attribute) {
  for (const char c : text) {
    switch (c) {
      case '-': out += in_comment ? "&#45;" : "-"; break;
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += attribute ? "&quot;" : "\""; break;
      default:
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out.push_back(c);
    }
  }
}

}  // namespace

void AppendText(std::string& out, std::string_view text, bool in_comment) { Append(out, text, in_comment, false); }

void AppendAttribute(std::string& out, std::string_view text, bool in_comment) {
  Append(out, text, in_comment, true);
}

void AppendInline(std::string& out, const model::Inline& content, const CitationWriter& cite,
                  bool inside_link) {
  int hidden = 0;
  int link = inside_link ? 1 : 0;
  for (const model::Event& event : content.events) {
    const std::string_view text = content.TextOf(event);
    switch (event.kind) {
      case Ev::Text: AppendText(out, text, hidden > 0); break;
      case Ev::Address: AppendAttribute(out, text, hidden > 0); break;
      case Ev::StyleOpen: out += ElementOf(static_cast<Style>(event.value)).open; break;
      case Ev::StyleClose: out += ElementOf(static_cast<Style>(event.value)).close; break;
      case Ev::LinkOpen:
        if (link++ > 0) break;
        out += "<a class=\"ext\" href=\"";
        AppendAttribute(out, text, hidden > 0);
        out += "\">";
        break;
      case Ev::LinkClose:
        if (--link == 0) out += "</a>";
        break;
      case Ev::Citation: cite(out, text, link == 0); break;
      case Ev::LineBreak: out += "<br>"; break;
      case Ev::MathOpen:
      case Ev::MathClose: break;
      case Ev::PartOpen:
        if (event.value == static_cast<std::uint8_t>(Part::Annotation)) out += "<div class=\"bibannote\">";
        if (event.value == static_cast<std::uint8_t>(Part::HiddenAnnotation)) out += "<!--", ++hidden;
        break;
      case Ev::PartClose:
        if (event.value == static_cast<std::uint8_t>(Part::Annotation)) out += "</div>";
        if (event.value == static_cast<std::uint8_t>(Part::HiddenAnnotation)) out += "-->", --hidden;
        break;
    }
  }
}

std::string MarkHtml(const model::Entry& entry) {
  if (!entry.has_label) return {};
  // A mark is text: a citation inside a label shows its keys. A mark may
  // stand in a hidden annotation's comment, which two hyphens would end.
  std::string html;
  std::vector<std::size_t> keys_at;  // where each citation's keys start and end
  AppendInline(html, entry.mark, [&](std::string& out, std::string_view keys, bool) {
    keys_at.push_back(out.size());
    AppendAttribute(out, keys, true);
    keys_at.push_back(out.size());
  });
  std::string mark;
  std::size_t next = 0;
  for (std::size_t i = 0; i < html.size(); ++i) {
    const std::size_t stop = next < keys_at.size() ? keys_at[next] : html.size();
    if (i == stop) {
      mark.append(html, i, keys_at[next + 1] - i);
      i = keys_at[next + 1] - 1;
      next += 2;
    } else if (html[i] == '-' && i + 1 < stop && html[i + 1] == '-') {
      mark += "-&#45;";
      ++i;
    } else {
      mark.push_back(html[i]);
    }
  }
  return mark;
}

Citations::Citations(const model::Bibliography& bibliography)
    : bibliography_(bibliography), marks_left_(bibliography.source_size + kCitedMarksAllowance) {
  marks_.reserve(bibliography.entries.size());
  numbers_.reserve(bibliography.entries.size());
  for (std::size_t i = 0; i < bibliography.entries.size(); ++i) {
    marks_.push_back(MarkHtml(bibliography.entries[i]));
    numbers_.push_back(std::to_string(i + 1));
  }
}

std::string_view Citations::MarkOf(std::size_t i) const { return marks_[i].empty() ? numbers_[i] : marks_[i]; }

void Citations::Write(std::string& out, std::string_view keys, bool linked) {
  out.push_back('[');
  bool first = true;
  for (const std::string_view key : model::CitedKeys(keys)) {
    if (!first) out += ", ";
    first = false;
    const std::size_t i = bibliography_.Find(key);
    std::string_view number = "X";
    std::string_view mark = number;
    if (i == model::Bibliography::npos) {
      missing.emplace_back(key);
    } else {
      number = numbers_[i];
      mark = number;
      if (!marks_[i].empty() && marks_[i].size() <= marks_left_) {
        mark = marks_[i];
        marks_left_ -= mark.size();
      }
    }
    if (linked) {
      out += "<a class=\"ext\" href=\"#";
      out += number;
      out += "\">";
      out += mark;
      out += "</a>";
    } else {
      out += mark;
    }
  }
  out.push_back(']');
}

std::string EntryHtml(const model::Inline& content, Citations& citations, bool inside_link) {
  std::string html;
  html.reserve(content.text.size() + content.text.size() / 4);
  AppendInline(html, content, citations.Writer(), inside_link);
  return html;
}

std::string DebugHtml(const model::Inline& content) {
  std::string html;
  AppendInline(html, content, [](std::string& out, std::string_view keys, bool) {
    out += "\\cite{";
    AppendText(out, keys, false);
    out += "}";
  });
  return html;
}

void Rows::End() {
  utf8_ += "\r\n";
  converted_.clear();
  charset::AppendUtf8ForPage(converted_, utf8_, page_);
  out_.Put(converted_);
  utf8_.clear();
}

void ReportMissing(Run& run, std::vector<std::string>& missing) {
  for (const std::string& key : missing) run.console.Error(101, 0, "Book not found: " + key + ".");
  missing.clear();
}

void CopyTemplate(LineReader& tpl, PageSink& out) {
  Text line;
  while (!tpl.AtEnd()) {
    tpl.ReadLine(line);
    out.Put(line);
    out.Put("\r\n");
  }
  tpl.Close();
}

std::vector<std::string> SectionIds(const model::Bibliography& bibliography) {
  std::vector<std::string> ids;
  ids.reserve(bibliography.sections.size());
  std::unordered_set<std::string> taken;
  for (std::size_t j = 0; j < bibliography.sections.size(); ++j) {
    const model::Section& section = bibliography.sections[j];
    const std::string_view label = section.label;
    const std::string position = std::to_string(section.first_entry + j + 1);
    bool usable = !label.empty() && label.size() < 256;
    bool digits = true;
    for (const char c : label) {
      const auto b = static_cast<unsigned char>(c);
      if (b <= ' ' || c == '"' || c == '<' || c == '>' || c == '&' || c == '\'' || b == 0x7F) usable = false;
      if (c < '0' || c > '9') digits = false;
    }
    std::string id = usable && !digits ? std::string(label) : "section-" + position;
    while (taken.count(id) != 0) id += "-" + position;
    taken.insert(id);
    ids.push_back(std::move(id));
  }
  return ids;
}

}  // namespace html

void WriteLatexHtmlPage(Run& run, const PageTarget& target, const model::Bibliography& bibliography) {
  WritePageThrough(run, target, run.settings.Page(), [&](LineReader& tpl, PageSink& out) {
    html::CopyTemplate(tpl, out);
    html::Citations citations(bibliography);
    // Section titles are made once, for both of their rows.
    const std::vector<std::string> ids = html::SectionIds(bibliography);
    std::vector<std::string> titles;
    titles.reserve(bibliography.sections.size());
    for (const model::Section& section : bibliography.sections) {
      titles.push_back(html::EntryHtml(section.title, citations));
      html::ReportMissing(run, citations.missing);
    }
    html::Rows rows(out, run.settings.Page());
    // A contents line is a link: its title shows inside one, with nothing
    // reported a second time.
    for (std::size_t j = 0; j < titles.size(); ++j) {
      rows.row() += "<tr><td><ul><li><a class=\"int\" href=\"#";
      rows.row() += ids[j];
      rows.row() += "\">";
      rows.row() += html::EntryHtml(bibliography.sections[j].title, citations, true);
      citations.missing.clear();
      rows.row() += "</a></li></ul></td></tr>";
      rows.End();
    }
    std::size_t next_section = 0;
    const auto put_sections_before = [&](std::size_t entry) {
      for (; next_section < titles.size() && bibliography.sections[next_section].first_entry <= entry;
           ++next_section) {
        rows.row() += "<tr><td><h2 id=\"";
        rows.row() += ids[next_section];
        rows.row() += "\">";
        rows.row() += titles[next_section];
        rows.row() += "</h2></td></tr>";
        rows.End();
      }
    };
    for (std::size_t i = 0; i < bibliography.entries.size(); ++i) {
      put_sections_before(i);
      const std::string html = html::EntryHtml(bibliography.entries[i].content, citations);
      html::ReportMissing(run, citations.missing);
      rows.row() += "<tr><td><div class=\"bibtitle\"><a id=\"";
      rows.row() += std::to_string(i + 1);
      rows.row() += "\" class=\"int\">[";
      rows.row() += citations.MarkOf(i);
      rows.row() += "]</a> ";
      rows.row() += html;
      rows.row() += "</div></td></tr>";
      rows.End();
    }
    put_sections_before(bibliography.entries.size());
    for (const std::string_view closing : {"</table>", "</body>", "</html>"}) {
      rows.row() += closing;
      rows.End();
    }
  });
}

}  // namespace quillmark
