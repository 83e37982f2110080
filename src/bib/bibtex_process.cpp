#include "bib/bibtex_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/lines.h"
#include "bib/bib_run.h"
#include "run/run_state.h"

extern char** environ;

namespace quillmark::bib {

namespace {

// What a stopping signal must clean up: the folder and the child's group.
// Written only with the stopping signals blocked, read by their handler.
char g_folder[4096];
volatile sig_atomic_t g_folder_set = 0;
volatile sig_atomic_t g_child_group = 0;

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction g_previous[std::size(kStopSignals)];

// Removes the files in the folder and the folder itself, with system calls
// alone, so that a signal handler may call it. The folder holds files and
// symbolic links only, all made by this program.
void RemoveFolderNow(const char* path) {
  const int dir = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    alignas(8) char buffer[4096];
    // Each pass removes what it lists, so the listing starts over until
    // nothing is left.
    for (int pass = 0; pass < 64; ++pass) {
      lseek(dir, 0, SEEK_SET);
      bool removed = false;
      while (true) {
        const long got = syscall(SYS_getdents64, dir, buffer, sizeof buffer);
        if (got <= 0) break;
        for (long at = 0; at < got;) {
          struct Dirent64 {
            unsigned long long ino;
            long long off;
            unsigned short reclen;
            unsigned char type;
            char name[1];
          };
          const auto* entry = reinterpret_cast<const Dirent64*>(buffer + at);
          const char* name = entry->name;
          if (!(name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))) {
            if (unlinkat(dir, name, 0) == 0) removed = true;
          }
          at += entry->reclen;
        }
      }
      if (!removed) break;
    }
    close(dir);
  }
  rmdir(path);
}

void OnStopSignal(int signal_number) {
  const int saved_errno = errno;
  if (g_child_group > 0) kill(-static_cast<pid_t>(g_child_group), SIGKILL);
  if (g_folder_set) RemoveFolderNow(g_folder);
  // The process ends as the signal would have ended it.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal_number, &fallback, nullptr);
  errno = saved_errno;
  raise(signal_number);
}

// Blocks the stopping signals while the shared state changes.
class StopSignalsBlocked {
 public:
  StopSignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : kStopSignals) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, &previous_);
  }
  StopSignalsBlocked(const StopSignalsBlocked&) = delete;
  StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;
  ~StopSignalsBlocked() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

 private:
  sigset_t previous_;
};

std::string TempRoot() {
  const char* root = std::getenv("TMPDIR");
  if (root != nullptr && root[0] == '/') return root;
  return "/tmp";
}

}  // namespace

TempFolder::TempFolder() {
  std::string pattern = TempRoot() + "/quillmark-bib-XXXXXX";
  if (pattern.size() >= sizeof g_folder) pattern = "/tmp/quillmark-bib-XXXXXX";
  const StopSignalsBlocked blocked;
  if (mkdtemp(pattern.data()) == nullptr)
    throw FileError(DescribeFileFailure("cannot create temporary folder", pattern, errno));
  path_ = pattern;
  std::memcpy(g_folder, path_.c_str(), path_.size() + 1);
  g_folder_set = 1;
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int s : kStopSignals) sigaddset(&action.sa_mask, s);
    sigaction(kStopSignals[i], &action, &g_previous[i]);
  }
}

TempFolder::~TempFolder() {
  const StopSignalsBlocked blocked;
  RemoveFolderNow(path_.c_str());
  g_folder_set = 0;
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i) sigaction(kStopSignals[i], &g_previous[i], nullptr);
}

Process::Process(const std::vector<std::string>& argv, const TempFolder& folder, std::string output_file)
    : output_file_(std::move(output_file)) {
  std::vector<char*> args;
  std::vector<std::string> copies(argv);
  for (std::string& arg : copies) args.push_back(arg.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawn_file_actions_addchdir_np(&actions, folder.path().c_str());

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int s : kStopSignals) sigaddset(&defaults, s);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           static_cast<short>(POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));

  {
    // The group is known to the stopping signals' handler before a signal
    // can find it running.
    const StopSignalsBlocked blocked;
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    if (error == 0) {
      pid_ = pid;
      g_child_group = pid;
      started_at_ = std::chrono::steady_clock::now();
    } else {
      start_error_ = error;
    }
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
}

Process::~Process() {
  if (pid_ > 0) {
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    g_child_group = 0;
  }
}

ProcessResult Process::Wait(std::chrono::milliseconds limit) {
  ProcessResult result;
  result.started = pid_ > 0;
  result.start_error = start_error_;
  if (pid_ <= 0) return result;
  const auto deadline = started_at_ + limit;
  // A descriptor for the child lets poll() wait for its end with the time
  // limit; kernels without one are polled with short sleeps.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  int status = 0;
  while (true) {
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (done < 0 && errno != EINTR) break;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      result.timed_out = true;
      kill(-pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    if (pidfd >= 0) {
      pollfd watch{pidfd, POLLIN, 0};
      poll(&watch, 1, static_cast<int>(std::min<long long>(left, 1000)));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 2)));
    }
  }
  if (pidfd >= 0) close(pidfd);
  // Anything the program left running in its group goes with it.
  kill(-pid_, SIGKILL);
  {
    const StopSignalsBlocked blocked;
    g_child_group = 0;
  }
  pid_ = -1;
  if (!result.timed_out) {
    result.exited = WIFEXITED(status);
    result.exit_status = result.exited ? WEXITSTATUS(status) : 0;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  // Output that cannot be read (the program removed its file) is no message.
  try {
    result.output = ReadWholeFile(output_file_, "BibTeX's messages");
  } catch (const FileError&) {
  }
  return result;
}

std::chrono::milliseconds BibtexTimeLimit() {
  const char* value = std::getenv("QUILLMARK_BIBTEX_SECONDS");
  if (value != nullptr) {
    char* end = nullptr;
    const double seconds = std::strtod(value, &end);
    if (end != value && *end == '\0' && seconds > 0 && seconds < 1e6)
      return std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0 + 0.5));
  }
  return std::chrono::seconds(60);
}

namespace {

// Reads "line N of file F" at the end of text into message; returns where the
// place starts, or npos.
std::size_t TakePlace(std::string_view text, BibtexMessage& message) {
  const std::size_t at = text.rfind("line ");
  if (at == std::string_view::npos) return at;
  std::size_t i = at + 5;
  int number = 0;
  const std::size_t digits = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && number < 100000000) number = number * 10 + (text[i++] - '0');
  if (i == digits || text.compare(i, 9, " of file ") != 0) return std::string_view::npos;
  message.line = number;
  message.file = std::string(text.substr(i + 9));
  return at;
}

}  // namespace

std::vector<BibtexMessage> ParseBibtexOutput(std::string_view output) {
  static constexpr std::string_view kNoise[] = {
      "This is BibTeX",        "This is 8-bit Big BibTeX", "This is BibTeXu", "The top-level auxiliary file:",
      "The style file:",       "Database file #",          "The 8-bit codepage", "(Error may have been on previous line)",
      "I'm skipping whatever remains", "(There was ",      "(There were ",    "Reallocated ",
      "You've used ",          "(That was a fatal error)", "Capacity",        "A level-",
  };
  std::vector<BibtexMessage> messages;
  ForEachLine(output, [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.starts_with(" : ") || line == " :" || line[0] == ' ' || line[0] == '\t') return;
    bool noise = false;
    for (const std::string_view prefix : kNoise) noise = noise || line.starts_with(prefix);
    if (noise) return;
    // A place on a line of its own belongs to the message before it.
    if ((line.starts_with("---line ") || line.starts_with("--line ")) && !messages.empty()) {
      BibtexMessage& last = messages.back();
      if (last.line == 0) TakePlace(line, last);
      return;
    }
    // A message that goes on over a second line.
    if (!messages.empty() && line[0] >= 'a' && line[0] <= 'z' && messages.back().line == 0 &&
        !line.starts_with("Warning--")) {
      messages.back().text += ' ';
      messages.back().text += line;
      return;
    }
    BibtexMessage message;
    const std::size_t dashes = line.find("---line ");
    if (dashes != std::string_view::npos && TakePlace(line.substr(dashes + 3), message) != std::string_view::npos) {
      message.text = std::string(line.substr(0, dashes));
    } else {
      message.text = std::string(line);
    }
    messages.push_back(std::move(message));
  });
  return messages;
}

}  // namespace quillmark::bib
