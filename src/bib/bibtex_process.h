// Running BibTeX for the user: a private temporary folder, the program
// started there without a shell, with no standard input, its output
// captured, and a time limit past which its whole process group is killed.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace quillmark::bib {

// A folder made with mkdtemp (mode 0700) and removed with everything in it
// when this object goes, or when the process is stopped by SIGINT, SIGTERM,
// SIGHUP or SIGQUIT while it exists (the signal then ends the process as it
// would have). One at a time.
class TempFolder {
 public:
  TempFolder();  // throws FileError when no folder can be made
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();

  const std::string& path() const { return path_; }
  std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

struct ProcessResult {
  bool started = false;
  int start_error = 0;  // errno when it could not be started
  bool timed_out = false;
  bool exited = false;
  int exit_status = 0;
  int signal = 0;
  std::string output;  // standard output and standard error, interleaved
};

// A started program, waited for later, so that other work runs meanwhile.
class Process {
 public:
  // Starts argv[0] (found on PATH when it holds no slash) in folder, with
  // standard input from /dev/null and both output streams into the file
  // output_file, in a process group of its own.
  Process(const std::vector<std::string>& argv, const TempFolder& folder, std::string output_file);
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();  // kills the group when it was never waited for

  bool started() const { return pid_ > 0; }
  int start_error() const { return start_error_; }

  // Waits until the program ends or limit has passed since it started (it is
  // then killed with its whole group).
  ProcessResult Wait(std::chrono::milliseconds limit);

 private:
  int pid_ = -1;
  int start_error_ = 0;
  std::string output_file_;
  std::chrono::steady_clock::time_point started_at_;
};

// How long BibTeX may run: QUILLMARK_BIBTEX_SECONDS from the environment
// (a whole or decimal number of seconds above zero), otherwise 60 s.
std::chrono::milliseconds BibtexTimeLimit();

// One message of BibTeX's, with the .bib file and line it names, if any.
struct BibtexMessage {
  std::string text;
  std::string file;  // as BibTeX names it
  int line = 0;
};

// The warnings and errors in BibTeX's output (what it prints, which its .blg
// holds too): "Warning--..." lines, the errors that end in "---line N of
// file F", with a following "--line N of file F" taken as the place of the
// message before it; the banner, the files read, the context lines (" : ")
// and the summary lines are left out.
std::vector<BibtexMessage> ParseBibtexOutput(std::string_view output);

}  // namespace quillmark::bib
