#include "run/command_line.h"

#include <array>
#include <clocale>
#include <cstdio>
#include <string>

#include "base/text_search.h"
#include "bib/bib_run.h"

namespace quillmark {

namespace {

// The process arguments with the empty ones left out: they neither count nor
// take a number.
std::vector<std::string> NonEmpty(const std::vector<std::string>& args) {
  std::vector<std::string> kept;
  for (const std::string& arg : args)
    if (!arg.empty()) kept.push_back(arg);
  return kept;
}

// The version in the shortest general form with up to 15 significant digits,
// with the decimal separator of the user's locale.
std::string FormatVersion(double version) {
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  const std::string saved = previous != nullptr ? previous : "C";
  // A locale that is named but not installed leaves the classic one.
  std::setlocale(LC_NUMERIC, "");
  std::array<char, 64> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "%.15g", version);
  std::setlocale(LC_NUMERIC, saved.c_str());
  return buffer.data();
}

// The usage text; an argument error ends it with a farewell.
void UsageText(Console& console, bool farewell) {
  console.Line("Syntax: <infilename> <outfilename> <options>");
  console.Line("Options are:");
  console.Line("    /tpl=<tplfilename>  - set header template file");
  console.Line("    /annonly  - include annoted papers only");
  console.Line("    /excanno  - exclude annotations");
  console.Line("    /silent  - suppress console messages");
  console.Line("    /debug  - output additional console messages");
  console.Line("    /utf8  - write the page in UTF-8");
  console.Line("    /latex  - read entries as full LaTeX");
  console.Line("    /json  - write the bibliography as JSON (read as with /latex)");
  console.Line("    /charset=<name>  - with /latex, read the input in this charset: " +
               std::string(charset::KnownCharsetNames()));
  console.Line("    /search  - a page of publications with a search box (read as with /latex)");
  console.Line("    /fragment  - write only the bibliography's section, for another page");
  console.Line("    /title=<text>  - the publication page's title");
  console.Line("    /lang=<tag>  - the publication page's language (en, ru, de ...)");
  console.Line(std::string("mailto: ") + ContactAddress);
  if (farewell) console.Line("exiting...");
}

// Reports a bad or missing argument (index counted from 1 over the non-empty
// arguments). Returns the exit status when the run ends (index 1 or 2).
std::optional<int> ParamError(const std::vector<std::string>& args, std::size_t index, Console& console) {
  const std::string argument = index >= 1 && index <= args.size() ? args[index - 1] : std::string();
  console.Line("Error in parameter " + argument);
  if (index >= 3) {
    console.Line("Unknown key!");
    return std::nullopt;
  }
  console.Line(index == 1 ? "Input filename not defined!" : "Output filename not defined!");
  UsageText(console, true);
  return 0;
}

// A language tag as HTML's lang takes it: a primary subtag of two to eight
// letters, then subtags of one to eight letters or digits, each after a
// hyphen.
bool IsLanguageTag(std::string_view tag) {
  std::size_t subtag = 0;
  bool first = true;
  for (std::size_t i = 0; i <= tag.size(); ++i) {
    const char c = i < tag.size() ? tag[i] : '-';
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (c == '-') {
      if (subtag == 0 || (first && subtag < 2)) return false;
      first = false;
      subtag = 0;
    } else if (letter || (!first && c >= '0' && c <= '9')) {
      if (++subtag > 8) return false;
    } else {
      return false;
    }
  }
  return true;
}

// The value of an option given as its name and a value ("unsrt" of
// "/style=unsrt" for "/style="), or nothing when arg is another.
std::optional<std::string_view> ValueOf(std::string_view arg, std::string_view name) {
  if (!arg.starts_with(name)) return std::nullopt;
  return arg.substr(name.size());
}

// The options of the publication page: nothing when arg is none of them,
// false when it is one with a value it does not take. Each reads the page
// as /latex does.
std::optional<bool> PublicationOption(const std::string& arg, Settings& settings) {
  bool fields = true;
  if (const auto group = ValueOf(arg, "/group=")) {
    if (group->empty()) return false;
    settings.Group = std::string(*group);
  } else if (const auto order = ValueOf(arg, "/order=")) {
    if (*order == "newest") {
      settings.Order = Settings::OrderBy::Newest;
    } else if (*order == "oldest") {
      settings.Order = Settings::OrderBy::Oldest;
    } else {
      return false;
    }
  } else if (const auto number = ValueOf(arg, "/number=")) {
    if (*number != "reverse") return false;
    settings.NumberReverse = true;
    fields = false;
  } else if (const auto name = ValueOf(arg, "/highlight=")) {
    bool any = false;
    for (std::string_view rest = *name; !rest.empty();) {
      const std::size_t semicolon = rest.find(';');
      const std::string_view one = TrimSpace(rest.substr(0, semicolon));
      if (!one.empty()) settings.Highlight.emplace_back(one), any = true;
      rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
    }
    if (!any) return false;
  } else if (arg == "/buttons") {
    settings.Buttons = true;
  } else if (arg == "/abstract") {
    settings.Abstract = true;
  } else if (arg == "/source") {
    settings.Source = true;
  } else if (arg == "/coins") {
    settings.Coins = true;
  } else {
    return std::nullopt;
  }
  settings.Latex = true;
  if (fields && settings.FieldOption.empty()) settings.FieldOption = arg;
  return true;
}

}  // namespace

std::string BannerLine() {
  return "-- Quillmark converter. Version " + FormatVersion(Version) + ". mailto:" + ContactAddress;
}

CommandLine ParseCommandLine(const std::vector<std::string>& raw_args, const std::string& program_path,
                             Console& console) {
  const std::vector<std::string> args = NonEmpty(raw_args);
  CommandLine parsed;
  Settings& settings = parsed.settings;
  if (args.empty()) {
    parsed.exit_status = ParamError(args, 1, console);
    return parsed;
  }
  // The questions every console tool answers, asked alone.
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    UsageText(console, false);
    parsed.exit_status = 0;
    return parsed;
  }
  if (args.size() == 1 && args[0] == "--version") {
    console.Line(BannerLine());
    parsed.exit_status = 0;
    return parsed;
  }
  settings.InFileName = args[0];
  if (args.size() < 2) {
    parsed.exit_status = ParamError(args, 2, console);
    return parsed;
  }
  settings.OutFileName = args[1];
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "/debug") {
      settings.Debug = true;
    } else if (arg == "/silent") {
      settings.Debug = false;
      settings.Silent = true;
    } else if (arg == "/annonly") {
      settings.AnnOnly = true;
    } else if (arg == "/excanno") {
      settings.ExcAnno = true;
    } else if (arg == "/utf8") {
      settings.Utf8 = true;
    } else if (arg == "/latex") {
      settings.Latex = true;
    } else if (const auto style = ValueOf(arg, "/style="); style && !style->empty()) {
      settings.Style = *style;
    } else if (const auto bib_file = ValueOf(arg, "/bib="); bib_file && !bib_file->empty()) {
      settings.BibFiles.emplace_back(*bib_file);
    } else if (const auto bibtex = ValueOf(arg, "/bibtex="); bibtex && !bibtex->empty()) {
      settings.BibtexProgram = *bibtex;
    } else if (arg == "/json") {
      settings.Json = true;
    } else if (const auto charset_name = ValueOf(arg, "/charset=")) {
      if (const auto named = charset::CharsetNamed(*charset_name)) {
        settings.InputCharset = named;
      } else {
        // Reported like an unknown key: the run goes on, with the charset
        // judged from the input.
        console.Line("Error in parameter " + arg);
        console.Line("Unknown charset! Known are " + std::string(charset::KnownCharsetNames()) + ".");
      }
    } else if (arg == "/search") {
      settings.Search = true;
    } else if (arg == "/fragment") {
      settings.Fragment = true;
    } else if (const auto title = ValueOf(arg, "/title=")) {
      settings.Title = std::string(*title);
    } else if (const auto lang = ValueOf(arg, "/lang=")) {
      if (IsLanguageTag(*lang)) {
        settings.Lang = *lang;
      } else {
        // Like an unknown charset: reported, and the bibliography's own
        // language stands.
        console.Line("Error in parameter " + arg);
        console.Line("Not a language tag! Give one such as en, ru or de-CH.");
      }
    } else if (const std::optional<bool> taken = PublicationOption(arg, settings)) {
      if (!*taken) ParamError(args, i + 1, console);
    } else if (const auto tpl = ValueOf(arg, "/tpl=")) {
      settings.TplFileName = *tpl;
      settings.TplNamed = true;
    } else {
      ParamError(args, i + 1, console);
    }
  }
  // The fields come from a .bib: the input, or one named with /bib=.
  if (!settings.FieldOption.empty() && settings.BibFiles.empty() && !bib::IsBibInput(settings.InFileName)) {
    console.Line("Error in parameter " + settings.FieldOption);
    console.Line(settings.FieldOption + " needs the .bib: give it with /bib=FILE");
    console.Line("exiting...");
    parsed.exit_status = 0;
    return parsed;
  }
  if (!settings.Silent) console.Line(BannerLine());
  if (settings.Debug) console.Line("-- Location: " + program_path);
  return parsed;
}

}  // namespace quillmark
