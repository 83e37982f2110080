#include "run/conversion_run.h"

#include <cstdio>
#include <exception>
#include <optional>

#include "bib/bib_run.h"
#include "input/charset.h"
#include "run/command_line.h"
#include "page/page_charset.h"
#include "classic/writer.h"
#include "input/reader.h"
#include "latex/latex_bibliography.h"
#include "latex/latex_fields.h"
#include "model/arrange.h"
#include "model/highlight.h"
#include "page/html_renderer.h"
#include "page/json_renderer.h"
#include "page/publication_page.h"
#include "base/text_search.h"

namespace quillmark {

namespace {

// In debug mode the run waits for a line on standard input before it ends;
// an input at its end does not block.
void WaitForEnter() {
  std::fflush(stdout);
  for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
  }
}

// The publication page's steps between reading and writing: the fields
// read, the entries grouped, ordered and numbered, the names marked.
// Returns the page's language tag (PageLanguage), which the words these
// steps add follow too, where the page or the steps need one; else nothing.
std::string ArrangePublication(const Settings& settings, model::Bibliography& bibliography) {
  const bool highlight = !settings.Highlight.empty();
  const latex::FieldsWanted wanted{settings.Buttons || settings.Json, settings.Abstract || settings.Json,
                                   settings.Coins, highlight || settings.Coins};
  const bool arranged = !settings.Group.empty() || settings.Order != Settings::OrderBy::Style || settings.NumberReverse;
  const bool extras = highlight || settings.Buttons || settings.Abstract || settings.Source || settings.Coins;
  if (!arranged && !extras && !settings.Publication()) return {};
  std::string lang = publication::PageLanguage(bibliography, settings);
  bibliography.language = publication::SpeaksRussian(lang) ? model::Language::Russian : model::Language::English;
  if (!arranged && !extras) return lang;
  latex::FillExtras(bibliography, wanted);
  if (highlight) model::HighlightNames(bibliography, settings.Highlight);
  if (!arranged) return lang;
  model::Arrangement arrangement;
  arrangement.group = settings.Group;
  arrangement.group = AsciiLowered(arrangement.group);
  arrangement.order = settings.Order == Settings::OrderBy::Newest   ? model::Arrangement::Order::Newest
                      : settings.Order == Settings::OrderBy::Oldest ? model::Arrangement::Order::Oldest
                                                                    : model::Arrangement::Order::Style;
  arrangement.reverse_numbers = settings.NumberReverse;
  arrangement.language = bibliography.language;
  model::Arrange(bibliography, arrangement, [](std::string_view text) { return latex::ReadField(text); });
  return lang;
}

}  // namespace

void Convert(Run& run, LineReader& input, const PageTarget& page, const bib::Database* database) {
  run.ShareWorkFor(input.SizeLeft());
  if (run.settings.Latex || run.settings.Json || run.settings.Publication()) {
    // The LaTeX reading decodes its input whatever the page's charset.
    LatexBibliography read = ReadLatexBibliography(run, input);
    if (database != nullptr) bib::FillFromDatabase(read.bibliography, *database, run.console);
    const std::string lang = ArrangePublication(run.settings, read.bibliography);
    if (run.settings.Json) {
      WriteJsonPage(run, page, read.bibliography);
    } else if (run.settings.Publication()) {
      WritePublicationPage(run, page, read.bibliography, lang);
    } else {
      WriteLatexHtmlPage(run, page, read.bibliography);
    }
    read.untranslated.Report(run.console);
    run.console.Line("--Work complete. Good luck!");
    return;
  }
  if (run.settings.Utf8) {
    // Which charset the input is in shows only once all of it is seen.
    Utf8Text text = ReadAsUtf8(input);
    if (text.kind == charset::Kind::Windows1251) run.console.WriteBackInWindows1251();
    LineReader decoded(text.bytes);
    ReadBibliography(run, decoded);
  } else {
    charset::Utf8Census census;
    input.CountInto(&census);
    ReadBibliography(run, input);
    input.CountInto(nullptr);
    if (const auto note = Utf8InputNote(run.settings.InFileName, census.Result())) run.console.Note(*note);
  }
  WritePage(run, page);
}

int RunQuillmark(const std::vector<std::string>& args, const std::string& program_path) {
  try {
    Console console;
    CommandLine command_line = ParseCommandLine(args, program_path, console);
    if (command_line.exit_status) {
      FlushConsole();
      return *command_line.exit_status;
    }
    Settings& settings = command_line.settings;
    // The run's table is left standing when the run ends: the program ends
    // right after it (main), and taking a whole bibliography's texts apart
    // one by one would only hand their memory back to a process that is
    // about to go. A later run in the same process replaces it.
    static std::optional<Run> kept_run;
    if (bib::IsBibInput(settings.InFileName)) {
      // BibTeX makes the .bbl, which is then read as a .bbl given with /latex.
      bib::BblFromBib made = bib::BblFromDatabases(settings, console);
      settings.Latex = true;
      settings.InputCharset = made.charset;
      settings.BblMadeFromBib = true;
      Run& run = kept_run.emplace(std::move(settings), console);
      LineReader input(made.bbl);
      Convert(run, input, PageTarget{}, run.settings.NeedsBibFields() ? &made.database : nullptr);
      if (run.settings.Debug) WaitForEnter();
      FlushConsole();
      return 0;
    }
    // A .bbl with the .bib files it was made from: their fields, by key.
    std::optional<bib::Database> database;
    if (!settings.BibFiles.empty())
      database = bib::ReadNamedDatabases(settings.BibFiles, settings.InputCharset, console);
    Run& run = kept_run.emplace(std::move(settings), console);
    LineReader input = LineReader::Open(run.settings.InFileName, "input file");
    Convert(run, input, PageTarget{}, database ? &*database : nullptr);
    if (run.settings.Debug) WaitForEnter();
    FlushConsole();
  } catch (const std::exception& error) {
    // A FileError names the file and the reason; anything else (memory
    // running out) is reported the same way.
    std::fflush(stdout);
    std::fprintf(stderr, "quillmark: %s\r\n", error.what());
    return 1;
  }
  return 0;
}

MemoryRun ConvertInMemory(std::string_view input, std::string_view tpl,
                          const std::vector<std::string>& options) {
  return ConvertInMemory(input, tpl, options, Workers().Count());
}

MemoryRun ConvertInMemory(std::string_view input, std::string_view tpl, const std::vector<std::string>& options,
                          std::size_t threads) {
  MemoryRun result;
  Console console(&result.console, &result.notes);
  std::vector<std::string> args = {"in.bbl", "out.htm"};
  args.insert(args.end(), options.begin(), options.end());
  CommandLine command_line = ParseCommandLine(args, "quillmark", console);
  if (!command_line.exit_status) {
    Run run(std::move(command_line.settings), console, threads);
    LineReader in(input);
    Convert(run, in, PageTarget{&result.page, tpl});
  }
  return result;
}

}  // namespace quillmark
