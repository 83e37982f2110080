// Runs the real quillmark executable on every case folder under tests/cli/
// and compares standard output, standard error, exit status and the files
// left in the working directory with the expected ones, byte for byte.
// tests/cli/README.md describes the folder format.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "show_bytes.h"

namespace fs = std::filesystem;

namespace {

using quillmark::testing::Show;

const fs::path kCasesDir = fs::path(QUILLMARK_SOURCE_DIR) / "tests" / "cli";

// A run that hangs (say, waiting for input that never comes) is killed after
// this long, so one broken case cannot stall the whole suite.
constexpr auto kHangGuard = std::chrono::seconds(30);

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::optional<std::string> ReadIfExists(const fs::path& path) {
  if (!fs::exists(path)) return std::nullopt;
  return ReadFile(path);
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// One argument per LF-terminated line; a final line without LF counts too.
std::vector<std::string> ParseArgs(const std::string& bytes) {
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t lf = bytes.find('\n', start);
    if (lf == std::string::npos) {
      args.push_back(bytes.substr(start));
      break;
    }
    args.push_back(bytes.substr(start, lf - start));
    start = lf + 1;
  }
  return args;
}

bool IsControlEntry(const std::string& name) {
  return name == "args" || name == "stdin" || name == "modes" || name == "unprivileged" ||
         name.rfind("expected", 0) == 0;
}

// The user "nobody", whom a case marked unprivileged runs as when the tests
// run as root: root may write any file, so a run as root cannot show what
// the program does with a file its user may not write.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

// A child that cannot become the unprivileged user, or then cannot run the
// program, ends with this status; the case is skipped.
constexpr int kCannotRunUnprivileged = 125;

// Empty when equal, otherwise where and how the two first differ; "<@>"
// marks the first differing byte.
std::string DiffHint(const std::string& expected, const std::string& actual) {
  if (expected == actual) return "";
  const auto mismatch = std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
  const std::size_t at = static_cast<std::size_t>(mismatch.first - expected.begin());
  const std::size_t from = at > 24 ? at - 24 : 0;
  std::ostringstream out;
  out << "first difference at byte " << at << " (expected " << expected.size() << " bytes, got "
      << actual.size() << ")\n  expected: ..." << Show(expected.substr(from, at - from)) << "<@>"
      << Show(expected.substr(at, 40)) << "\n  actual:   ..." << Show(actual.substr(from, at - from)) << "<@>"
      << Show(actual.substr(at, 40)) << "\n";
  return out.str();
}

void ExpectSame(const std::string& what, const std::string& expected, const std::string& actual) {
  const std::string hint = DiffHint(expected, actual);
  if (!hint.empty()) ADD_FAILURE() << what << " differs: " << hint << "  whole actual: " << Show(actual);
}

// Every regular file below root, by path relative to root.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() || entry.is_symlink())
      files[fs::relative(entry.path(), root).generic_string()] = ReadFile(entry.path());
    else if (!entry.is_directory())
      files[fs::relative(entry.path(), root).generic_string()] = "<not a regular file>";
  }
  return files;
}

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;
  std::string failure;  // why the run itself could not be done
};

// fork and exec without a shell; the child's streams go to files outside the
// working directory so that they do not count as files the program left.
// Standard output goes to stdout_to instead where that is given.
RunResult RunProgram(const std::string& exe, const std::vector<std::string>& args, const fs::path& work,
                     const std::optional<fs::path>& stdin_file, const fs::path& capture, bool as_nobody,
                     const std::optional<fs::path>& stdout_to = std::nullopt) {
  RunResult result;
  const fs::path out_path = stdout_to.value_or(capture / "stdout");
  const fs::path err_path = capture / "stderr";

  std::vector<std::string> argv_store{exe};
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : argv_store) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const char* path_env = std::getenv("PATH");
  std::string env_path = std::string("PATH=") + (path_env != nullptr ? path_env : "/usr/bin:/bin");
  std::string env_locale = "LC_ALL=C";
  char* envp[] = {env_locale.data(), env_path.data(), nullptr};

  const std::string in_name = stdin_file ? stdin_file->string() : "/dev/null";
  const std::string work_name = work.string();
  const std::string out_name = out_path.string();
  const std::string err_name = err_path.string();

  const pid_t pid = fork();
  if (pid < 0) {
    result.failure = std::string("fork: ") + std::strerror(errno);
    return result;
  }
  if (pid == 0) {
    const int in = open(in_name.c_str(), O_RDONLY);
    const int out = open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        chdir(work_name.c_str()) != 0)
      _exit(126);
    if (as_nobody && (setgroups(0, nullptr) != 0 || setgid(kNoGroup) != 0 || setuid(kNobody) != 0))
      _exit(kCannotRunUnprivileged);
    execve(exe.c_str(), argv.data(), envp);
    _exit(as_nobody ? kCannotRunUnprivileged : 127);
  }

  const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
  int wstatus = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &wstatus, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      result.failure = std::string("waitpid: ") + std::strerror(errno);
      return result;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
      result.failure = "the program did not finish and was killed";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (result.failure.empty()) {
    if (WIFEXITED(wstatus))
      result.status = WEXITSTATUS(wstatus);
    else
      result.failure = "the program ended by signal " + std::to_string(WTERMSIG(wstatus));
  }
  if (!stdout_to) result.out = ReadFile(out_path);
  result.err = ReadFile(err_path);
  return result;
}

std::vector<std::string> CaseNames() {
  std::vector<std::string> names;
  if (!fs::is_directory(kCasesDir)) return names;
  for (const auto& entry : fs::directory_iterator(kCasesDir))
    if (entry.is_directory()) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// GoogleTest allows only letters, digits and underscores in test names.
std::string TestName(const testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "quillmark-cli-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

class CliCase : public testing::TestWithParam<std::string> {};

TEST_P(CliCase, Run) {
  const fs::path fixture = kCasesDir / GetParam();
  std::string exe = fs::canonical(QUILLMARK_EXE).string();
  const auto expand = [&](const std::string& text) {
    return ReplaceAll(ReplaceAll(text, "@EXE@", exe), "@CONTACT@", QUILLMARK_CONTACT);
  };

  TempDir root;
  const fs::path work = root.path() / "work";
  const fs::path capture = root.path() / "capture";
  fs::create_directory(work);
  fs::create_directory(capture);

  for (const auto& entry : fs::directory_iterator(fixture)) {
    const std::string name = entry.path().filename().string();
    if (IsControlEntry(name)) continue;
    fs::copy(entry.path(), work / name, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
  // modes: "<octal mode> <name>" per line, for the files git cannot hold so.
  if (const auto modes = ReadIfExists(fixture / "modes")) {
    for (const std::string& line : ParseArgs(*modes)) {
      const std::size_t space = line.find(' ');
      ASSERT_NE(space, std::string::npos) << "bad line in modes: " << line;
      const auto mode = static_cast<mode_t>(std::stoul(line.substr(0, space), nullptr, 8));
      ASSERT_EQ(::chmod((work / line.substr(space + 1)).c_str(), mode), 0) << line;
    }
  }
  // unprivileged: the run is made as an ordinary user who owns the files
  // and the folder: as the user running the tests, or as nobody for root.
  const bool as_nobody = fs::exists(fixture / "unprivileged") && ::geteuid() == 0;
  if (as_nobody) {
    // The build folder may lie where nobody cannot reach it (under /root):
    // a copy of the program beside the case can always be run.
    const fs::path copy = root.path() / "quillmark";
    fs::copy_file(exe, copy);
    exe = copy.string();
    fs::permissions(root.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    ASSERT_EQ(::lchown(work.c_str(), kNobody, kNoGroup), 0);
    for (const auto& entry : fs::recursive_directory_iterator(work))
      ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNoGroup), 0) << entry.path();
  }
  const auto before = Snapshot(work);

  const auto args_bytes = ReadIfExists(fixture / "args");
  const std::vector<std::string> args = args_bytes ? ParseArgs(*args_bytes) : std::vector<std::string>{};
  const std::optional<fs::path> stdin_file =
      fs::exists(fixture / "stdin") ? std::optional<fs::path>(fixture / "stdin") : std::nullopt;

  const RunResult run = RunProgram(exe, args, work, stdin_file, capture, as_nobody);
  ASSERT_EQ(run.failure, "");
  if (as_nobody && run.status == kCannotRunUnprivileged)
    GTEST_SKIP() << "running as root, and the program cannot be run as the user nobody";

  const std::string want_out = expand(ReadIfExists(fixture / "expected.stdout").value_or(""));
  const std::string want_err = expand(ReadIfExists(fixture / "expected.stderr").value_or(""));
  const auto status_text = ReadIfExists(fixture / "expected.status");
  const int want_status = status_text ? std::stoi(*status_text) : 0;

  ExpectSame("standard output", want_out, run.out);
  ExpectSame("standard error", want_err, run.err);
  EXPECT_EQ(run.status, want_status) << "exit status";

  // What the directory must hold now: the copied files, with those named in
  // expected.files replaced or added.
  std::map<std::string, std::string> want_files = before;
  if (fs::is_directory(fixture / "expected.files"))
    for (const auto& [name, bytes] : Snapshot(fixture / "expected.files")) want_files[name] = bytes;
  const auto after = Snapshot(work);

  for (const auto& [name, bytes] : want_files) {
    const auto found = after.find(name);
    if (found == after.end()) {
      ADD_FAILURE() << "file " << name << " is missing";
      continue;
    }
    ExpectSame("file " + name, bytes, found->second);
  }
  for (const auto& [name, bytes] : after)
    if (want_files.count(name) == 0)
      ADD_FAILURE() << "unexpected file " << name << ": " << Show(bytes.substr(0, 200));
}

INSTANTIATE_TEST_SUITE_P(Cases, CliCase, testing::ValuesIn(CaseNames()), TestName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CliCase);

// The page to standard output when that is a pipe or a socket, by every name
// of it: the console and the page arrive on the stream in the order of the
// file case output_to_stdout, and no file is left behind.
TEST(PageToStream, EveryNameOfStandardOutputReachesThePipeOrSocket) {
  const fs::path fixture = kCasesDir / "output_to_stdout";
  const std::string exe = fs::canonical(QUILLMARK_EXE).string();
  const std::string want = ReplaceAll(ReadFile(fixture / "expected.stdout"), "@CONTACT@", QUILLMARK_CONTACT);
  for (const bool socket : {false, true}) {
    for (const std::string target : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1", "link.htm"}) {
      SCOPED_TRACE((socket ? "socket, " : "pipe, ") + target);
      TempDir root;
      fs::copy(fixture / "in.bbl", root.path() / "in.bbl");
      fs::copy(fixture / "html_head.txt", root.path() / "html_head.txt");
      fs::create_symlink("/dev/stdout", root.path() / "link.htm");
      // Names only: reading the link would read this process's own output.
      const auto names = [&] {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(root.path()))
          found.push_back(entry.path().filename());
        std::sort(found.begin(), found.end());
        return found;
      };
      const auto before = names();

      int ends[2];
      ASSERT_EQ(socket ? ::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) : ::pipe(ends), 0);
      const std::string work = root.path().string();
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        if (in < 0 || dup2(in, 0) < 0 || dup2(ends[1], 1) < 0 || chdir(work.c_str()) != 0) _exit(126);
        close(ends[0]);
        close(ends[1]);
        std::vector<std::string> store{exe, "in.bbl", target};
        std::vector<char*> argv;
        for (auto& arg : store) argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::string locale = "LC_ALL=C";
        char* envp[] = {locale.data(), nullptr};
        execve(exe.c_str(), argv.data(), envp);
        _exit(127);
      }
      ::close(ends[1]);
      std::string got;
      char buffer[4096];
      for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        ASSERT_GT(n, 0) << std::strerror(errno);
        got.append(buffer, static_cast<std::size_t>(n));
      }
      ::close(ends[0]);
      int wstatus = 0;
      ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
      EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << "wait status " << wstatus;
      ExpectSame("the stream", want, got);
      EXPECT_EQ(names(), before);
      EXPECT_TRUE(fs::is_symlink(root.path() / "link.htm"));
    }
  }
}

// Names of the files in a folder, sorted.
std::vector<std::string> NamesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A run killed while it writes its page, by a signal it cannot catch or one
// whose default ends it, leaves the old page as it was and no file beside
// it. The template is a FIFO that is never closed: the run writes the page
// from the template's lines as they come and waits for more, half-way.
TEST(KilledRun, LeavesTheOldPageAndNoOtherFile) {
  const fs::path fixture = kCasesDir / "output_to_stdout";
  const std::string exe = fs::canonical(QUILLMARK_EXE).string();
  for (const int signal_number : {SIGKILL, SIGQUIT, SIGXFSZ, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal_number));
    TempDir root;
    const int probe = ::open(root.path().c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (probe < 0) GTEST_SKIP() << "the test folder's file system has no files without a name";
    ::close(probe);
    fs::copy(fixture / "in.bbl", root.path() / "in.bbl");
    {
      std::ofstream(root.path() / "out.htm", std::ios::binary) << "old page";
    }
    ASSERT_EQ(::mkfifo((root.path() / "head.fifo").c_str(), 0600), 0);
    const auto before = NamesIn(root.path());

    const std::string work = root.path().string();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int in = open("/dev/null", O_RDWR);
      const rlimit no_core{0, 0};  // SIGQUIT would leave a core file
      if (in < 0 || dup2(in, 0) < 0 || dup2(in, 1) < 0 || chdir(work.c_str()) != 0 ||
          setrlimit(RLIMIT_CORE, &no_core) != 0)
        _exit(126);
      std::vector<std::string> store{exe, "in.bbl", "out.htm", "/tpl=head.fifo"};
      std::vector<char*> argv;
      for (auto& arg : store) argv.push_back(arg.data());
      argv.push_back(nullptr);
      std::string locale = "LC_ALL=C";
      char* envp[] = {locale.data(), nullptr};
      execve(exe.c_str(), argv.data(), envp);
      _exit(127);
    }
    const int fifo = ::open((root.path() / "head.fifo").c_str(), O_WRONLY);  // waits for the run to open it
    ASSERT_GE(fifo, 0) << std::strerror(errno);
    // More than the run holds back before it writes to its page.
    std::string lines;
    while (lines.size() < (std::size_t{1} << 18)) lines += "<!-- a long template line, repeated -->\n";
    EXPECT_EQ(::write(fifo, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    // The run has written some of the page once an open file of its own,
    // outside the folder's names, has grown.
    bool mid_write = false;
    for (int wait = 0; wait < 5000 && !mid_write; ++wait) {
      const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
      std::error_code gone;
      for (const auto& fd : fs::directory_iterator(fds, gone)) {
        struct stat st {};
        const std::string target = fs::read_symlink(fd.path(), gone).string();
        if (target.find("(deleted)") != std::string::npos && ::stat(fd.path().c_str(), &st) == 0 &&
            st.st_size >= (1 << 16))
          mid_write = true;
      }
      if (!mid_write) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(mid_write) << "the run never got half-way through its page";
    EXPECT_EQ(NamesIn(root.path()), before);
    ::kill(pid, signal_number);
    int wstatus = 0;
    ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
    ::close(fifo);
    EXPECT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == signal_number) << "wait status " << wstatus;
    EXPECT_EQ(NamesIn(root.path()), before);
    EXPECT_EQ(ReadFile(root.path() / "out.htm"), "old page");
  }
}

// Standard output that takes nothing (a full disk) is a failing file
// operation like any other: exit status 1 and the reason on standard error,
// whether the run converted a file or only answered.
TEST(FullConsole, EndsTheRunWithAnIoError) {
  const fs::path fixture = kCasesDir / "complete_run";
  const std::string exe = fs::canonical(QUILLMARK_EXE).string();
  const std::vector<std::vector<std::string>> runs = {{"in.bbl", "out.htm"}, {"--help"}, {"--version"}, {}};
  for (const auto& args : runs) {
    SCOPED_TRACE(args.empty() ? "no arguments" : args.front());
    TempDir work;
    TempDir capture;
    fs::copy(fixture / "in.bbl", work.path() / "in.bbl");
    fs::copy(fixture / "html_head.txt", work.path() / "html_head.txt");
    const RunResult run = RunProgram(exe, args, work.path(), std::nullopt, capture.path(), false, "/dev/full");
    EXPECT_EQ(run.failure, "");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "quillmark: I/O error: cannot write 'standard output': No space left on device\r\n");
  }
}

// The helpers above decide what a case means; a fault in them would pass or
// fail cases silently.
TEST(CliRunnerHelpers, ArgsFileFormat) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(ParseArgs(""), Args{});
  EXPECT_EQ(ParseArgs("a\n"), Args{"a"});
  EXPECT_EQ(ParseArgs("a"), Args{"a"});
  EXPECT_EQ(ParseArgs("a\n\nb\n"), (Args{"a", "", "b"}));
  EXPECT_EQ(ParseArgs("\n"), Args{""});
  EXPECT_EQ(ParseArgs("a b\r\n"), Args{"a b\r"});
}

TEST(CliRunnerHelpers, DiffHintShowsFirstDifference) {
  EXPECT_EQ(DiffHint("abc", "abc"), "");
  EXPECT_NE(DiffHint("abc\r\n", "abc\n").find("byte 3"), std::string::npos);
  EXPECT_NE(DiffHint("abc", "abcd").find("byte 3"), std::string::npos);
  EXPECT_EQ(Show("a\r\n\t\x1A"), "a\\r\\n\\t\\x1A");
}

}  // namespace
