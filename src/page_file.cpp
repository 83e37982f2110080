/*
 * Builds an output page in a hidden temporary file beside its target and moves it into place on
 * commit. The constructor follows links, then picks the direct or the temporary route; writes go
 * through one stdio stream, and commit flushes, closes and renames in that order. The temporary
 * path is also held in process-wide storage with room for one path, so that a signal handler can
 * delete the file.
 */
#include "page_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>

#include "run_state.h"

namespace quillmark {

namespace {

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Follows a chain of symbolic links to the path of the file it ends at (which
// need not exist yet).
std::string ResolveLinks(std::string path) {
  // The limit ends a cycle of links, which would otherwise loop forever.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string target(PATH_MAX, '\0');
    const ssize_t got = ::readlink(path.c_str(), target.data(), target.size());
    if (got <= 0) return path;
    target.resize(static_cast<std::size_t>(got));
    if (target.front() == '/') {
      path = target;
    } else {
      // A relative link counts from the folder the link is in: "/a/p.htm" pointing to "../b/q.htm"
      // gives "/a/../b/q.htm".
      std::string resolved = FolderOf(path);
      resolved += '/';
      resolved += target;
      path = std::move(resolved);
    }
  }
  return path;
}

// An interrupted run must not leave its temporary page behind: the path is
// kept where a signal handler can reach it without allocating.
std::array<char, PATH_MAX + 1> pending_temp;
volatile std::sig_atomic_t have_pending_temp = 0;

extern "C" void RemovePendingTemp(int signal_number) {
  if (have_pending_temp != 0) ::unlink(pending_temp.data());
  // With the default action back, raising the signal again ends the process as that signal
  // normally would.
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

void RememberTemp(const std::string& path) {
  static const bool installed = [] {
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
      // A signal that was already ignored, as SIGHUP is under nohup, goes back to being ignored.
      if (std::signal(signal_number, RemovePendingTemp) == SIG_IGN) std::signal(signal_number, SIG_IGN);
    }
    return true;
  }();
  (void)installed;
  if (path.size() > PATH_MAX) return;
  // The flag is down while the path is copied, so the handler never unlinks a half-written name.
  have_pending_temp = 0;
  std::memcpy(pending_temp.data(), path.c_str(), path.size() + 1);
  have_pending_temp = 1;
}

void ForgetTemp() { have_pending_temp = 0; }

}  // namespace

PageFile::PageFile(const std::string& name) : name_(name), target_(ResolveLinks(name)) {
  struct stat st {};
  const bool exists = ::stat(target_.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    // A terminal, a pipe or a device: write straight to it.
    file_ = std::fopen(target_.c_str(), "wb");
    if (file_ == nullptr) Fail(errno);
    return;
  }
  if (exists && S_ISDIR(st.st_mode)) Fail(EISDIR);
  const std::string folder = FolderOf(target_);
  const std::size_t slash = target_.rfind('/');
  const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  // Sharing the target's folder keeps the rename within one file system; "out/p.htm" gives
  // "out/.p.htm.XXXXXX", whose X's mkstemp fills in.
  std::string pattern = folder + "/." + base + ".XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) Fail(errno);
  temp_ = pattern;
  RememberTemp(temp_);
  // The page gets the mode of the file it replaces, or the usual mode of a
  // new file.
  mode_t mode;
  if (exists) {
    mode = st.st_mode & 07777;
  } else {
    // umask can only be read by setting it, hence the second call; a mask of 022 gives mode 0644.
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

PageFile::~PageFile() {
  if (file_ != nullptr) std::fclose(file_);
  if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
  ForgetTemp();
}

// Called from the constructor, whose throw means the destructor never runs, so everything acquired
// so far is released here.
void PageFile::Fail(int err) {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
  ForgetTemp();
  throw FileError(DescribeFileFailure("cannot create output file", name_, err));
}

void PageFile::Write(std::string_view bytes) {
  if (bytes.empty()) return;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    const int err = errno != 0 ? errno : EIO;
    std::fclose(file_);
    // Keeps the destructor from closing the stream twice; no write or commit may follow.
    file_ = nullptr;
    throw FileError(DescribeFileFailure("cannot write output file", name_, err));
  }
}

void PageFile::Commit() {
  std::FILE* file = file_;
  file_ = nullptr;
  errno = 0;
  const bool flushed = std::fflush(file) == 0;
  // Saved before fclose can overwrite it; the stream is closed even when the flush failed.
  const int flush_err = errno;
  const bool closed = std::fclose(file) == 0;
  if (!flushed || !closed) {
    const int err = !flushed ? flush_err : errno;
    throw FileError(DescribeFileFailure("cannot write output file", name_, err != 0 ? err : EIO));
  }
  // If the rename fails, committed_ stays false and the destructor removes the temporary file.
  if (!temp_.empty() && ::rename(temp_.c_str(), target_.c_str()) != 0) {
    throw FileError(DescribeFileFailure("cannot write output file", name_, errno));
  }
  committed_ = true;
  ForgetTemp();
}

}  // namespace quillmark
