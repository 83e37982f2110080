// From .bib files to the .bbl text the /latex reading takes: BibTeX run in a
// private folder on the user's files, its messages on the console with the
// .bib's file and line, and the .bib's own fields read meanwhile.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "bib/bib_database.h"
#include "model/bibliography.h"
#include "run/run_state.h"

namespace quillmark::bib {

// Whether the named input is a BibTeX database: its name ends in ".bib", or
// its first token (after white space) is an `@`.
bool IsBibInput(const std::string& name);

// The BibTeX program and its options for a style (its name without ".bst")
// and the charset of the .bib files:
//   - the GOST bundle's styles (gost*, ugost*) run bibtex8 with the bundle's
//     sort table for the charset: -B -c cp1251.csf for 8-bit files,
//     -B -c utf8cyrillic.csf for UTF-8 ones, as the bundle's documents run it;
//   - any other style runs bibtexu on a .bib with UTF-8 letters (8-bit BibTeX
//     cuts a two-byte letter in two where it makes a label or breaks a line),
//     and bibtex otherwise.
// program, when not empty (/bibtex=), replaces the choice, with no options.
std::vector<std::string> ChooseBibtex(std::string_view style, BibCharset charset, const std::string& program);

struct BblFromBib {
  std::string bbl;  // as the /latex reading takes it
  Database database;
};

// Runs BibTeX on the settings' .bib files (the input and every /bib=) with
// the settings' style, writing its messages to console as
// "[106:0] BibTeX: message (file line N)". Throws FileError, before any page
// is written, when BibTeX is missing, finds no style, runs past its time
// limit or writes no .bbl.
BblFromBib BblFromDatabases(const Settings& settings, Console& console);

// Reads the /bib= files of a run that reads a .bbl, reporting what btparse
// could not read as "[107:0] Bib: message (file line N)".
Database ReadNamedDatabases(const std::vector<std::string>& files, Console& console);

// Gives each entry of the bibliography the type, fields and source of the
// database's entry with its key; with report, lists the keys the database
// lacks.
void FillFromDatabase(model::Bibliography& bibliography, const Database& database, Console& console,
                      bool report = true);

// Reads a file whole. Throws FileError.
std::string ReadWholeFile(const std::string& name, std::string_view what);

}  // namespace quillmark::bib
