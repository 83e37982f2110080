// From .bib files to the .bbl text the /latex reading takes: BibTeX run in a
// private folder on the user's files, its messages on the console with the
// .bib's file and line, and the .bib's own fields read meanwhile.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bib/bib_database.h"
#include "input/charset.h"
#include "model/bibliography.h"
#include "run/run_state.h"

namespace quillmark::bib {

// Whether the named input is a BibTeX database: its name ends in ".bib", or
// its first token (after white space) is an `@`.
bool IsBibInput(const std::string& name);

// The charset of a run's .bib files, one for all of them, as the .bbl that
// BibTeX makes from them holds their bytes together: what /charset= names,
// or else what charset::Weigh judges from all their bytes.
struct DatabaseCharset {
  charset::CharsetDecision decision;
  bool named = false;  // by /charset=
  bool ascii = true;   // no byte above 0x7F in any of the files
};
DatabaseCharset DecideDatabaseCharset(const std::vector<std::string>& files_bytes, const Settings& settings);

// The BibTeX program and its options for a style (its name without ".bst")
// and the charset of the .bib files:
//   - the GOST bundle's styles (gost*, ugost*) run bibtex8 -B with the
//     bundle's sort table for the charset: utf8cyrillic.csf for UTF-8 files
//     with letters beyond ASCII, koi8u.csf for KOI8-R (KOI8-U's letters are
//     KOI8-R's, at the same bytes), cp1251.csf for the rest, as the bundle's
//     documents run it (its letters' case pairs are Latin-1's too);
//   - any other style runs bibtexu on a .bib with UTF-8 letters (8-bit BibTeX
//     cuts a two-byte letter in two where it makes a label or breaks a line),
//     and bibtex on ASCII and 8-bit files, whose bytes it copies as they are.
// program, when not empty (/bibtex=), replaces the choice, with no options.
std::vector<std::string> ChooseBibtex(std::string_view style, const DatabaseCharset& charset,
                                      const std::string& program);

struct BblFromBib {
  std::string bbl;  // in the .bib files' charset, as BibTeX copies their bytes
  charset::InputCharset charset = charset::InputCharset::Utf8;
  Database database;  // read only when the settings need the fields
};

// Runs BibTeX on the settings' .bib files (the input and every /bib=) with
// the settings' style, writing its messages to console as
// "[106:0] BibTeX: message (file line N)" (after the charset note, when the
// files' bytes decided a charset other than plain UTF-8). Throws FileError, before any page
// is written, when BibTeX is missing, finds no style, runs past its time
// limit or writes no .bbl.
BblFromBib BblFromDatabases(const Settings& settings, Console& console);

// Reads the /bib= files of a run that reads a .bbl, reporting what btparse
// could not read as "[108:0] Warning: message (file line N)."; they are
// in the charset /charset= names, or else each in the one its bytes make
// likeliest.
Database ReadNamedDatabases(const std::vector<std::string>& files, std::optional<charset::InputCharset> named,
                            Console& console);

// Gives each entry of the bibliography the type, fields and source of the
// database's entry with its key; with report, lists the keys the database
// lacks as "[108:0] Warning: ..." lines.
void FillFromDatabase(model::Bibliography& bibliography, const Database& database, Console& console,
                      bool report = true);

// Reads a file whole. Throws FileError.
std::string ReadWholeFile(const std::string& name, std::string_view what);

}  // namespace quillmark::bib
