#include "command_line.h"

#include <array>
#include <clocale>
#include <cstdio>
#include <string>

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
void UsageText(bool farewell) {
  ConsoleLine("Syntax: <infilename> <outfilename> <options>");
  ConsoleLine("Options are:");
  ConsoleLine("    /tpl=<tplfilename>  - set header template file");
  ConsoleLine("    /annonly  - include annoted papers only");
  ConsoleLine("    /excanno  - exclude annotations");
  ConsoleLine("    /silent  - suppress console messages");
  ConsoleLine("    /debug  - output additional console messages");
  ConsoleLine(std::string("mailto: ") + ContactAddress);
  if (farewell) ConsoleLine("exiting...");
}

}  // namespace

std::string BannerLine() {
  return "-- Quillmark converter. Version " + FormatVersion(Version) + ". mailto:" + ContactAddress;
}

std::optional<int> ParamError(const std::vector<std::string>& args, std::size_t index) {
  const std::string argument = index >= 1 && index <= args.size() ? args[index - 1] : std::string();
  ConsoleLine("Error in parameter " + argument);
  if (index >= 3) {
    ConsoleLine("Unknown key!");
    return std::nullopt;
  }
  ConsoleLine(index == 1 ? "Input filename not defined!" : "Output filename not defined!");
  UsageText(true);
  return 0;
}

std::optional<int> ParseCommandLine(const std::vector<std::string>& raw_args,
                                    const std::string& program_path) {
  const std::vector<std::string> args = NonEmpty(raw_args);
  if (args.empty()) return ParamError(args, 1);
  // The questions every console tool answers, asked alone.
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    UsageText(false);
    return 0;
  }
  if (args.size() == 1 && args[0] == "--version") {
    ConsoleLine(BannerLine());
    return 0;
  }
  InFileName = args[0];
  if (args.size() < 2) return ParamError(args, 2);
  OutFileName = args[1];
  TplFileName = "html_head.txt";
  TplNamed = false;
  Debug = Silent = AnnOnly = ExcAnno = false;
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "/debug") {
      Debug = true;
    } else if (arg == "/silent") {
      Debug = false;
      Silent = true;
    } else if (arg == "/annonly") {
      AnnOnly = true;
    } else if (arg == "/excanno") {
      ExcAnno = true;
    } else if (arg.compare(0, 5, "/tpl=") == 0) {
      TplFileName = arg.substr(5);
      TplNamed = true;
    } else {
      ParamError(args, i + 1);
    }
  }
  if (!Silent) ConsoleLine(BannerLine());
  if (Debug) ConsoleLine("-- Location: " + program_path);
  return std::nullopt;
}

}  // namespace quillmark
