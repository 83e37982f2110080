#include "page/page_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "run/run_state.h"

namespace quillmark {

namespace {

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The number N when path names this process's descriptor N in its folder of
// open descriptors (/proc/self/fd/N, /dev/fd/N, /proc/<own pid>/fd/N) and
// that descriptor is open for writing; otherwise -1. The folder is known by
// its identity, not its spelling, so every way of naming it counts.
int OwnDescriptor(const std::string& path) {
  const std::string base = BaseOf(path);
  if (base.empty() || base.size() > 9 || base.find_first_not_of("0123456789") != std::string::npos) return -1;
  struct stat folder {};
  if (::stat(FolderOf(path).c_str(), &folder) != 0) return -1;
  bool own = false;
  for (const char* fds : {"/proc/self/fd", "/proc/thread-self/fd"}) {
    struct stat known {};
    if (::stat(fds, &known) == 0 && SameFile(folder, known)) own = true;
  }
  if (!own) return -1;
  const int fd = std::stoi(base);
  const int flags = ::fcntl(fd, F_GETFL);
  // A descriptor open for reading only is reopened by name like any other
  // file, as the system would do.
  if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) return -1;
  return fd;
}

// The role of the kept file that out is, or nothing.
std::string_view KeptRole(const struct stat& out, const std::vector<KeptFile>& kept) {
  for (const KeptFile& file : kept) {
    struct stat st {};
    if (!file.name.empty() && ::stat(file.name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && SameFile(st, out))
      return file.role;
  }
  return {};
}

// An interrupted run must not leave its temporary page behind: the path is
// kept where a signal handler can reach it without allocating.
// (An unnamed page needs none of this until it is linked under its
// temporary name, just before the rename.)
std::array<char, PATH_MAX + 1> pending_temp;
volatile std::sig_atomic_t have_pending_temp = 0;

extern "C" void RemovePendingTemp(int signal_number) {
  if (have_pending_temp != 0) ::unlink(pending_temp.data());
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

void RememberTemp(const std::string& path) {
  static const bool installed = [] {
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGXFSZ}) {
      if (std::signal(signal_number, RemovePendingTemp) == SIG_IGN) std::signal(signal_number, SIG_IGN);
    }
    return true;
  }();
  (void)installed;
  if (path.size() > PATH_MAX) return;
  have_pending_temp = 0;
  std::memcpy(pending_temp.data(), path.c_str(), path.size() + 1);
  have_pending_temp = 1;
}

void ForgetTemp() { have_pending_temp = 0; }

// ".NAME." and six random letters or digits, in the page's folder.
std::string TempName(const std::string& target) {
  static constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static unsigned tries = 0;
  std::array<unsigned char, 6> random{};
  if (::getrandom(random.data(), random.size(), GRND_NONBLOCK) != static_cast<ssize_t>(random.size())) {
    // Without randomness yet the names only meet more often; a name taken
    // is tried again.
    unsigned value = static_cast<unsigned>(::getpid()) * 2654435761u + ++tries;
    for (unsigned char& byte : random) byte = static_cast<unsigned char>(value >>= 5);
  }
  std::string name = FolderOf(target) + "/." + BaseOf(target) + ".";
  for (const unsigned char byte : random) name += kLetters[byte % kLetters.size()];
  return name;
}

// Gives the unnamed file fd a name beside the page, or returns an errno.
int LinkUnder(int fd, const std::string& target, std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = TempName(target);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    // Without /proc the descriptor itself is linked, where the system lets
    // this process do that.
    if (errno == ENOENT && ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

}  // namespace

PageFile::PageFile(const std::string& name, const std::vector<KeptFile>& kept) : name_(name) {
  // Follow the link chain to the file that is replaced (which need not exist
  // yet), stopping at a descriptor of this process.
  std::string path = name;
  for (int hops = 0; hops < 40; ++hops) {
    const int fd = OwnDescriptor(path);
    if (fd >= 0) {
      WriteToDescriptor(fd, kept);
      return;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    std::string link(PATH_MAX, '\0');
    const ssize_t got = ::readlink(path.c_str(), link.data(), link.size());
    if (got <= 0) break;
    link.resize(static_cast<std::size_t>(got));
    path = link.front() == '/' ? link : FolderOf(path) + "/" + link;
  }
  target_ = path;

  // What the name leads to, as the system follows it.
  struct stat st {};
  const bool exists = ::stat(name_.c_str(), &st) == 0;
  // Only a missing file is made anew; a loop of links, say, must not have
  // one of its links replaced.
  if (!exists && errno != ENOENT) Fail(errno);
  if (exists && S_ISDIR(st.st_mode)) Fail(EISDIR);
  if (exists && !S_ISREG(st.st_mode)) {
    // A terminal, a pipe or a device: write straight to it.
    OpenDirect();
    return;
  }
  if (exists) {
    const std::string_view role = KeptRole(st, kept);
    if (!role.empty()) Refuse("it is the " + std::string(role) + " file");
    // The rename below needs only the folder's permission; the file's own
    // must allow writing too, as it would for opening it.
    const int probe = ::open(name_.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0) Fail(errno);
    ::close(probe);
  }

  // The page is written into a file without a name, which a run that is
  // killed (or runs out of memory, or past its file size limit) cannot leave
  // behind. Where the file system has no such files, it gets a temporary
  // name at once.
  int fd = ::open(FolderOf(target_).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  unnamed_ = fd >= 0;
  if (!unnamed_) {
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) Fail(errno);
    std::string pattern = FolderOf(target_) + "/." + BaseOf(target_) + ".XXXXXX";
    fd = ::mkstemp(pattern.data());
    if (fd < 0) Fail(errno);
    temp_ = pattern;
    RememberTemp(temp_);
  }
  // The page gets the mode of the file it replaces, or the usual mode of a
  // new file.
  mode_t mode;
  if (exists) {
    mode = st.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  ::fchmod(fd, mode);
  file_ = ::fdopen(fd, "wb");
  if (file_ == nullptr) {
    const int err = errno;
    ::close(fd);
    Fail(err);
  }
}

void PageFile::WriteToDescriptor(int fd, const std::vector<KeptFile>& kept) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const std::string_view role = KeptRole(st, kept);
    if (!role.empty()) Refuse("it is the " + std::string(role) + " file");
  }
  // A copy, so that closing the page leaves the descriptor open; writing
  // through it keeps the descriptor's position and append mode.
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) Fail(errno);
  file_ = ::fdopen(copy, "wb");
  if (file_ == nullptr) {
    const int err = errno;
    ::close(copy);
    Fail(err);
  }
  direct_ = true;
  std::setvbuf(file_, nullptr, _IONBF, 0);
}

void PageFile::OpenDirect() {
  file_ = std::fopen(name_.c_str(), "wb");
  if (file_ == nullptr) Fail(errno);
  direct_ = true;
  std::setvbuf(file_, nullptr, _IONBF, 0);
}

PageFile::~PageFile() {
  if (file_ != nullptr) std::fclose(file_);
  if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
  ForgetTemp();
}

void PageFile::Fail(int err) { Refuse(std::string_view(std::strerror(err))); }

void PageFile::Refuse(std::string_view reason) {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
  ForgetTemp();
  throw FileError(DescribeFileFailure("cannot create output file", name_, reason));
}

void PageFile::Write(std::string_view bytes) {
  if (bytes.empty()) return;
  // Written directly, the page may share its destination with the console
  // (the page to /dev/stdout): the console lines written so far go first.
  // The page itself is unbuffered there, and the writer hands it over in
  // large pieces.
  if (direct_) std::fflush(stdout);
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    const int err = errno != 0 ? errno : EIO;
    std::fclose(file_);
    file_ = nullptr;
    throw FileError(DescribeFileFailure("cannot write output file", name_, err));
  }
}

void PageFile::Commit() {
  std::FILE* file = file_;
  file_ = nullptr;
  errno = 0;
  const bool flushed = std::fflush(file) == 0;
  int err = flushed ? 0 : errno;
  // The unnamed page is named before it is closed, which would discard it.
  if (flushed && unnamed_) {
    err = LinkUnder(::fileno(file), target_, temp_);
    if (err == 0) {
      RememberTemp(temp_);
    } else {
      temp_.clear();
    }
  }
  errno = 0;
  const bool closed = std::fclose(file) == 0;
  if (err == 0 && !closed) err = errno;
  if (!flushed || err != 0 || !closed) {
    throw FileError(DescribeFileFailure("cannot write output file", name_, err != 0 ? err : EIO));
  }
  if (!temp_.empty() && ::rename(temp_.c_str(), target_.c_str()) != 0) {
    throw FileError(DescribeFileFailure("cannot write output file", name_, errno));
  }
  committed_ = true;
  ForgetTemp();
}

}  // namespace quillmark
