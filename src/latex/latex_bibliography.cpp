#include "latex/latex_bibliography.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "base/text_search.h"
#include "base/workers.h"
#include "page/html_renderer.h"
#include "page/page_charset.h"
#include "run/run_state.h"

namespace quillmark {

namespace {

constexpr Finder kItem("item");
constexpr Finder kEnd("\\end{thebibliography}");
constexpr Finder kAnnote("\\BibAnnote");
constexpr Finder kSection("\\BibSection");
// ACM's tagged output: its style is written for acmart, whose citations are
// numbers although its labels are natbib's author-year ones. Other styles
// tag fields too (elsarticle's \bibinfo{author}, REVTeX's "\bibfield  {"),
// for natbib's author-year lists: ACM's names are its own \bibinfo{person}.
constexpr Finder kTaggedField("\\bibfield{");
constexpr Finder kTaggedInfo("\\bibinfo{person}");

constexpr Finder kSelectLanguage("\\selectlanguage");


// The language that the most \selectlanguage and \selectlanguageifdefined
// commands name (GOST styles put one before every entry), the first named
// on a tie, or empty. \foreignlanguage is left out: it marks a stretch in a
// language other than the one around it.
std::string SelectedLanguage(std::string_view text) {
  constexpr std::size_t kLongestName = 32;
  std::unordered_map<std::string_view, std::size_t> votes;
  std::string_view best;
  std::size_t best_votes = 0;
  for (std::size_t from = 0; from < text.size();) {
    const std::size_t found = kSelectLanguage.In(text.substr(from));
    if (found == std::string_view::npos) break;
    std::size_t at = from + found + std::string_view("\\selectlanguage").size();
    from = at;
    if (text.substr(at, 9) == "ifdefined") at += 9;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\n')) ++at;
    if (at >= text.size() || text[at] != '{') continue;
    // Only a short name is looked for, so that the search stays linear.
    const std::size_t length = text.substr(at + 1, kLongestName + 1).find('}');
    if (length == 0 || length > kLongestName) continue;
    const std::string_view name = text.substr(at + 1, length);
    const std::size_t close = at + 1 + length;
    const std::size_t count = ++votes[name];
    if (count > best_votes) best = name, best_votes = count;
    from = close + 1;
  }
  return std::string(best);
}

bool Contains(std::string_view text, const Finder& what) { return what.In(text) != std::string_view::npos; }

// Where the next entry starts: the first \bibitem or \harvarditem command
// from "from" on, wherever it stands in its line, or npos. A longer command
// name (\bibitemsep) or a line break "\\" before the word is none.
std::size_t NextItem(std::string_view text, std::size_t from) {
  constexpr std::string_view kHeads[] = {"\\bib", "\\harvard"};
  const std::size_t start = from;
  while (from < text.size()) {
    const std::size_t found = kItem.In(text.substr(from));
    if (found == std::string_view::npos) return found;
    const std::size_t word = from + found;
    from = word + 4;
    const char after = from < text.size() ? text[from] : ' ';
    if ((after >= 'a' && after <= 'z') || (after >= 'A' && after <= 'Z')) continue;
    for (const std::string_view head : kHeads) {
      if (word < start + head.size() || text.substr(word - head.size(), head.size()) != head) continue;
      const std::size_t at = word - head.size();
      std::size_t backslashes = 0;
      while (backslashes < at && text[at - backslashes - 1] == '\\') ++backslashes;
      if (backslashes % 2 == 0) return at;
    }
  }
  return std::string_view::npos;
}

// What the labels of the whole bibliography make of it, as the packages
// decide: harvard where it has \harvarditem entries, chicago or apacite
// where labels are \citeauthoryear, natbib's author-year where labels are
// "short(year)long" (natbib numbers its entries only where every label is a
// number), else marks of labels or numbers.
struct StyleVotes {
  bool harvard = false;
  bool apacite = false;
  bool chicago = false;
  bool jneurosci = false;
  bool natbib = false;
  bool labels = false;
  bool numbered_host = false;

  model::CitationStyle Decide() const {
    using model::CitationStyle;
    if (harvard) return CitationStyle::Harvard;
    if (apacite) return CitationStyle::Apacite;
    if (chicago) return CitationStyle::Chicago;
    if (jneurosci) return CitationStyle::Jneurosci;
    if (natbib && !numbered_host) return CitationStyle::Natbib;
    return labels ? CitationStyle::Label : CitationStyle::Numbered;
  }
};

// An entry read, waiting with the others of its batch to be put into the
// bibliography in its order.
struct PreparedEntry {
  std::string_view text;  // from its \bibitem to the next entry
  latex::ItemHead head;
  bool skipped = false;
  latex::EntryResult read;
  // The label: its shape, the mark a plain or numbered one shows, and the
  // texts of an author-year one.
  latex::LabelShape shape = latex::LabelShape::Number;
  bool apacite = false;
  bool two_parts = false;
  model::Inline mark;
  std::string cite_short;
  std::string cite_long;
  std::string year;
  bool tagged = false;  // fields tagged as a numbered host style tags them
  // What the reads could add by expansion at most, what they added, and
  // whether the reader's allowance covered the most in full.
  std::size_t reserve = 0;
  std::size_t added = 0;
  bool in_full = false;
  std::size_t worker = 0;  // whose reader read it
};

// The reading of one run: its definitions, options and working storage.
class BibliographyReader {
 public:
  BibliographyReader(Run& run, LatexBibliography& out) : run_(run), out_(out) {}

  latex::Definitions definitions;
  latex::EntryOptions options;

  latex::Reader reader;

  latex::EntryResult Read(std::string_view text) {
    latex::EntryResult read = reader.Read(text, definitions, options, out_.untranslated.UnknownCommands());
    out_.untranslated.Add(read);
    return read;
  }

  // Reads the entry's head, text and label with the given reader; the
  // commands it does not know go into counts, or without them into the
  // entry's own list.
  void Prepare(PreparedEntry& entry, latex::Reader& with, latex::CommandCounts* counts) const {
    const std::string_view text = entry.text;
    entry.head = latex::ReadItemHead(text);
    const latex::ItemHead& head = entry.head;
    const std::string_view body = text.substr(head.body);
    entry.skipped = run_.settings.AnnOnly && !Contains(body, kAnnote) && !Contains(body, kSection);
    entry.reserve = 0;
    if (entry.skipped) {
      entry.read = {};
      return;
    }
    entry.reserve = body.size() + latex::kExpansionAllowance;
    entry.read = counts != nullptr ? with.Read(body, definitions, options, *counts) : with.Read(body, definitions, options);
    const auto plain = [&](std::string_view latex) {
      entry.reserve += latex.size() + latex::kExpansionAllowance;
      return std::string(TrimSpace(model::PlainText(latex::ReadMark(latex, definitions, options, with))));
    };
    entry.shape = latex::LabelShape::Number;
    if (head.harvard) {
      entry.cite_short = plain(head.short_names);
      entry.cite_long = plain(head.long_names);
      entry.year = plain(head.year);
    } else if (head.has_label) {
      const latex::LabelParts parts = latex::SplitLabel(head.label);
      entry.shape = parts.shape;
      entry.apacite = parts.apacite;
      entry.two_parts = parts.two_parts;
      if (parts.shape == latex::LabelShape::Plain || parts.shape == latex::LabelShape::Number) {
        entry.reserve += head.label.size() + latex::kExpansionAllowance;
        entry.mark = latex::ReadMark(head.label, definitions, options, with);
      } else {
        // The long names are most often the short ones again (chicago's
        // {Knuth}{Knuth}, jneurosci's one part): read once.
        entry.cite_short = plain(parts.short_names);
        const bool same = parts.long_names.empty() || parts.long_names == parts.short_names;
        entry.cite_long = same ? entry.cite_short : plain(parts.long_names);
        entry.year = plain(parts.year);
      }
    }
    entry.tagged = Contains(body, kTaggedField) || Contains(body, kTaggedInfo);
  }

  // Puts a prepared entry into the bibliography, with what reading it found.
  void Commit(PreparedEntry& entry, StyleVotes& votes) {
    if (entry.skipped) return;
    out_.untranslated.Add(entry.read);
    model::Bibliography& bibliography = out_.bibliography;
    const latex::ItemHead& head = entry.head;
    model::Entry& added = bibliography.AddEntry();
    added.key = bibliography.Store(head.key);
    added.has_label = head.has_label;
    if (head.harvard) {
      votes.harvard = true;
      bibliography.SetAuthorYear(added, entry.cite_short, entry.cite_long, entry.year);
    } else if (head.has_label) {
      switch (entry.shape) {
        case latex::LabelShape::Plain: votes.labels = true; break;
        case latex::LabelShape::Number: break;
        case latex::LabelShape::Natbib:
        case latex::LabelShape::Jurabib: votes.natbib = true; break;
        case latex::LabelShape::CiteAuthorYear:
          (entry.apacite ? votes.apacite : entry.two_parts ? votes.jneurosci : votes.chicago) = true;
          break;
      }
      if (entry.shape == latex::LabelShape::Plain || entry.shape == latex::LabelShape::Number) {
        added.mark = bibliography.Keep(entry.mark);
      } else {
        bibliography.SetAuthorYear(added, entry.cite_short, entry.cite_long, entry.year);
      }
    }
    if (!votes.numbered_host) votes.numbered_host = entry.tagged;
    added.label = bibliography.Store(head.label);
    added.content = bibliography.Keep(entry.read.content);
    if (run_.settings.Debug) {
      std::string dump = "[0:";
      dump.append(entry.text.substr(0, head.body));
      dump += "]\n";
      dump += html::DebugHtml(entry.read.content);
      run_.console.Line(dump);
    }
    AddSections(entry.read.sections);
    entry.read.sections.clear();
  }

  // Sections found in the text, in their order.
  void AddSections(std::vector<latex::SectionFound>& found) {
    for (latex::SectionFound& section : found) {
      line_.assign("GENERATED: <");
      line_ += section.title;
      line_ += '>';
      run_.console.Line(line_);
      out_.bibliography.AddSection().label = std::move(section.label);
      titles_.push_back(std::move(section.title));
    }
  }

  // The section titles are read after every entry: the file's expansion
  // allowance and the list of what was not translated take them last.
  void Finish() {
    for (std::size_t j = 0; j < titles_.size(); ++j) {
      latex::EntryResult read = Read(titles_[j]);
      out_.bibliography.sections[j].title = out_.bibliography.Keep(read.content);
      reader.GiveBack(std::move(read.content));  // its buffers serve the next title
    }
    titles_.clear();
  }

 private:
  Run& run_;
  LatexBibliography& out_;
  std::vector<std::string> titles_;  // the sections' titles as written
  std::string line_;                 // a console line being made
};

// The input's lines as UTF-8, decoded from the charset /charset= names or,
// without it, the one its bytes make likeliest; a console note says which
// when the input is not valid UTF-8. The console shows the input's own bytes
// from here on, as without the LaTeX reading.
Text ReadInput(Run& run, LineReader& input, std::size_t size_hint, latex::EntryOptions& options) {
  Text raw = ReadAllLines(input, size_hint);
  charset::CharsetDecision decision;
  if (run.settings.InputCharset) {
    decision.charset = *run.settings.InputCharset;
  } else {
    decision = charset::Weigh(raw);
    NoteInputCharset(run.console, decision);
  }
  run.console.WriteBackIn(decision.charset);
  options.input_charset = decision.charset;
  if (decision.valid_utf8 && decision.charset == charset::InputCharset::Utf8) return raw;
  Text text = charset::ToUtf8(raw, decision.charset);
  // The text is held beside everything a run builds from it: room that
  // growing left over goes back now, while little else is held.
  if (text.capacity() > text.size() + text.size() / 4 + 4096) text.shrink_to_fit();
  return text;
}

}  // namespace

void Untranslated::Add(latex::EntryResult& read) {
  // The reading counted its unknown commands in unknown_ as it went.
  if (read.expansion_stopped) ++expansion_stopped_;
  read.expansion_stopped = false;
  for (latex::RefusedScheme& scheme : read.refused) {
    const auto [at, added] = refused_at_.try_emplace(scheme.scheme, refused_.size());
    if (added) {
      refused_.push_back(std::move(scheme));
    } else {
      refused_[at->second].count += scheme.count;
    }
  }
  read.refused.clear();
}

void Untranslated::Report(Console& console) const {
  // A list longer than this tells the reader nothing more; a hostile input
  // could make it as long as the input.
  constexpr std::size_t kListed = 100;
  const std::vector<latex::UnknownCommand>& list = unknown_.List();
  for (const latex::UnknownCommand& command : std::span(list).first(std::min(list.size(), kListed))) {
    console.Warning(103, 0,
                    "LaTeX command not translated: " + command.name + " (" + std::to_string(command.count) +
                        (command.count == 1 ? " time)." : " times)."));
  }
  if (list.size() > kListed) {
    const std::size_t more = list.size() - kListed;
    console.Warning(
        103, 0,
        "... and " + std::to_string(more) +
            (more == 1 ? " more LaTeX command not translated." : " more LaTeX commands not translated."));
  }
  if (expansion_stopped_ > 0) {
    console.Warning(104, 0,
                    "Definitions expanded too far in " + std::to_string(expansion_stopped_) +
                        (expansion_stopped_ == 1 ? " text" : " texts") + "; the rest of each left unexpanded.");
  }
  for (const latex::RefusedScheme& scheme : refused_) {
    console.Warning(105, 0,
                    "No link made for an address with the scheme '" + scheme.scheme + "' (" +
                        std::to_string(scheme.count) + (scheme.count == 1 ? " time)." : " times)."));
  }
}

LatexBibliography ReadLatexBibliography(Run& run, LineReader& input) {
  LatexBibliography result;
  BibliographyReader reading(run, result);
  // The input file's size, where it has one, is what the text will take.
  std::error_code no_size;
  const std::uintmax_t size =
      run.settings.InFileName.empty() ? 0 : std::filesystem::file_size(run.settings.InFileName, no_size);
  const Text input_text = ReadInput(
      run, input, no_size || size > (std::uintmax_t{1} << 40) ? 0 : static_cast<std::size_t>(size), reading.options);
  const std::string_view all(input_text);
  reading.options.hide_annotations = run.settings.ExcAnno;
  reading.reader.LimitExpansion(all.size() + latex::kFileExpansionAllowance);
  result.bibliography.source_size = all.size();
  result.bibliography.named_language = SelectedLanguage(all);

  std::size_t item = NextItem(all, 0);
  // The preamble: every line before the first \bibitem line, and that line.
  const std::size_t first_line_end = item == std::string_view::npos ? all.size() : all.find('\n', item);
  std::string_view preamble_lines = all.substr(0, std::min(first_line_end + 1, all.size()));
  if (!preamble_lines.empty() && preamble_lines.back() == '\n') preamble_lines.remove_suffix(1);
  // A .bbl made by this run from a .bib was never the user's to see.
  for (std::size_t from = 0; from <= preamble_lines.size() && !run.settings.BblMadeFromBib;) {
    std::size_t end = preamble_lines.find('\n', from);
    if (end == std::string_view::npos) end = preamble_lines.size();
    const std::string_view line = preamble_lines.substr(from, end - from);
    run.console.Line("HERE1:" + std::string(line));
    run.console.Line("HERE2:" + std::string(line));
    from = end + 1;
  }
  // Sections before the first entry; the preamble's own commands are not counted.
  std::vector<latex::SectionFound> before;
  reading.definitions.Read(all.substr(0, std::min(item, all.size())), &before);
  reading.AddSections(before);

  model::Bibliography& bibliography = result.bibliography;
  // Entries and their contents take about the input's size: room made at
  // once saves moving them as they grow.
  // The entries are found once: the count makes the room, and the reading
  // goes through the same places.
  std::vector<std::size_t> items;
  for (std::size_t at = item; at != std::string_view::npos; at = NextItem(all, at + 1)) items.push_back(at);
  bibliography.Reserve(items.size(), all.size());
  StyleVotes votes;
  // Entries are read in batches, on several threads where a batch is large
  // (each thread with a reader of its own, the definitions only read), and
  // put into the bibliography in their order. A thread's reader counts its
  // own unknown commands, and expands within a share of what the file's
  // allowance has left. An entry that its thread's share, or the allowance
  // left after the entries before it, may not have covered in full is read
  // again in its place; once the allowance itself may fall short, so is
  // every later one.
  std::vector<std::unique_ptr<latex::Reader>> readers;
  std::vector<PreparedEntry> batch;
  std::size_t left = all.size() + latex::kFileExpansionAllowance;
  bool one_at_a_time = false;
  for (std::size_t first = 0; first < items.size();) {
    std::size_t end = first;
    std::size_t bytes = 0;
    for (; end < items.size() && bytes < Batch::kBytes && end - first < Batch::kEntries; ++end) {
      const std::size_t next = end + 1 < items.size() ? items[end + 1] : all.size();
      bytes += next - items[end];
    }
    const std::size_t count = end - first;
    const bool shared = run.SharesBatch(count, bytes) && !one_at_a_time;
    // A batch for one thread is read an entry at a time, in one place.
    const std::size_t held = shared ? count : 1;
    if (batch.size() < held) batch.resize(held);
    const auto text_of = [&](std::size_t k) {
      const std::size_t at = items[k];
      const std::size_t next = k + 1 < items.size() ? items[k + 1] : std::string_view::npos;
      std::string_view text = all.substr(at, std::min(next, all.size()) - at);
      const std::size_t cut = kEnd.In(text);
      return cut == std::string_view::npos ? text : text.substr(0, cut);
    };
    if (shared) {
      for (std::size_t i = 0; i < count; ++i) batch[i].text = text_of(first + i);
      while (readers.size() < run.workers.Count()) readers.push_back(std::make_unique<latex::Reader>());
      for (const std::unique_ptr<latex::Reader>& own : readers) own->LimitExpansion(left / readers.size());
      run.workers.RunEach(count, [&](std::size_t i, std::size_t worker) {
        latex::Reader& own = *readers[worker];
        PreparedEntry& entry = batch[i];
        const std::size_t share = own.ExpansionLeft();
        reading.Prepare(entry, own, nullptr);
        entry.added = share - own.ExpansionLeft();
        entry.in_full = entry.reserve <= share;
        entry.worker = worker;
      });
    }
    for (std::size_t i = 0; i < count; ++i) {
      PreparedEntry& entry = batch[shared ? i : 0];
      if (!shared) entry.text = text_of(first + i);
      // Once the allowance may fall short, later batches are read one
      // entry at a time.
      if (shared && entry.reserve > left) one_at_a_time = true;
      if (shared && entry.in_full && entry.reserve <= left) {
        left -= entry.added;
        result.untranslated.UnknownCommands().AddAll(entry.read.unknown);
        entry.read.unknown.clear();
      } else {
        reading.reader.LimitExpansion(left);
        reading.Prepare(entry, reading.reader, &result.untranslated.UnknownCommands());
        left = reading.reader.ExpansionLeft();
        entry.worker = readers.size();  // read by the run's own reader
      }
      reading.Commit(entry, votes);
      latex::Reader& back = entry.worker < readers.size() ? *readers[entry.worker] : reading.reader;
      if (!entry.skipped) back.GiveBack(std::move(entry.read.content));
      entry.mark.Clear();
    }
    first = end;
  }
  reading.reader.LimitExpansion(left);
  reading.Finish();
  bibliography.citation_style = votes.Decide();
  // A label that the style reads for its citations shows no mark; one that
  // an author-year style cannot read shows none either.
  if (model::AuthorYear(bibliography.citation_style))
    for (model::Entry& entry : bibliography.entries) entry.mark = {};
  return result;
}

}  // namespace quillmark
