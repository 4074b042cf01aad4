#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "signals.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fdpreserve {

namespace {

// Pieces go to the kernel in slices of this size: it copies a slice that is
// still in the processor's cache faster than one huge run.
constexpr std::size_t slice = std::size_t{1} << 17;

std::error_code last_error() {
  return {errno != 0 ? errno : EIO, std::generic_category()};
}

#ifdef _WIN32
int open_in_place(const std::string& path) {
  return _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY,
               _S_IREAD | _S_IWRITE);
}

// Creates the temporary file beside target. Returns -1 when that fails.
int make_temp(const std::string& target, std::string& temp) {
  struct _stat64 st {};
  if (_stat64(target.c_str(), &st) == 0 && (st.st_mode & _S_IFREG) == 0) {
    return -1;
  }
  for (unsigned n = 0; n < 100; ++n) {
    temp = target + ".tmp" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(n);
    const int fd =
        _open(temp.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY,
              _S_IREAD | _S_IWRITE);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}
#else
std::string directory_of(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int open_in_place(const std::string& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

// The file that path names once symbolic links are followed, so that a link
// stays a link and the file it points to is replaced.
std::string follow_links(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string target(static_cast<std::size_t>(st.st_size) + 256, '\0');
    const ssize_t len = readlink(path.c_str(), target.data(), target.size());
    if (len <= 0 || static_cast<std::size_t>(len) >= target.size()) return path;
    target.resize(static_cast<std::size_t>(len));
    if (target.front() == '/' || path.find('/') == std::string::npos) {
      path = target;
    } else {
      path = directory_of(path).append("/").append(target);
    }
  }
  return path;  // a loop: opening it reports the error
}

// Creates the temporary file beside the file that target names, with its
// permissions (or the default ones for a new file). Returns -1 when target is
// not a regular file or the directory refuses the temporary file.
int make_temp(std::string& target, std::string& temp) {
  target = follow_links(target);
  struct stat st {};
  const bool exists = stat(target.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) return -1;
  temp = directory_of(target) + "/." + name_of(target) + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) return -1;
  mode_t mode = 0;
  if (exists) {
    mode = st.st_mode & 07777;
    // Keeps the owner when root replaces somebody else's report.
    if (fchown(fd, st.st_uid, st.st_gid) != 0) {
    }
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  if (fchmod(fd, mode) != 0) {
  }
  return fd;
}
#endif

int close_fd(int fd) {
#ifdef _WIN32
  return _close(fd);
#else
  return ::close(fd);
#endif
}

int sync_fd(int fd) {
#ifdef _WIN32
  return _commit(fd);
#else
  return fsync(fd);
#endif
}

}  // namespace

output_file::~output_file() { discard(); }

std::error_code output_file::open(const std::string& path) {
  discard();
  error_.clear();
  target_ = path;
  std::string temp;
  fd_ = make_temp(target_, temp);
  if (fd_ >= 0) {
    temp_ = temp;
    remove_on_signal(temp_);
  } else {
    errno = 0;
    fd_ = open_in_place(path);
    if (fd_ < 0) return last_error();
  }
  buffer_.reserve(slice);
  return {};
}

void output_file::write_through(const char* data, std::size_t size) {
  while (!error_ && size > 0) {
    const std::size_t n = std::min(size, slice);
    errno = 0;
#ifdef _WIN32
    const auto done = _write(fd_, data, static_cast<unsigned>(n));
#else
    const auto done = ::write(fd_, data, n);
#endif
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      error_ = last_error();
      return;
    }
    data += done;
    size -= static_cast<std::size_t>(done);
  }
}

void output_file::flush() {
  write_through(buffer_.data(), buffer_.size());
  buffer_.clear();
}

void output_file::write(std::string_view bytes) {
  if (error_ || fd_ < 0) return;
  if (buffer_.size() + bytes.size() <= slice) {
    buffer_ += bytes;
    return;
  }
  flush();
  if (bytes.size() < slice) {
    buffer_ += bytes;
  } else {
    write_through(bytes.data(), bytes.size());
  }
}

std::error_code output_file::commit() {
  if (fd_ < 0)
    return error_ ? error_
                  : std::make_error_code(std::errc::bad_file_descriptor);
  flush();
  errno = 0;
  if (!temp_.empty() && !error_ && sync_fd(fd_) != 0) error_ = last_error();
  errno = 0;
  const int closed = close_fd(fd_);
  fd_ = -1;
  if (closed != 0 && !error_) error_ = last_error();
  if (!error_ && !temp_.empty()) {
    // After a crash the directory shows either the former report or the
    // complete new one, whose bytes were synced before the rename.
#ifdef _WIN32
    if (!MoveFileExA(temp_.c_str(), target_.c_str(),
                     MOVEFILE_REPLACE_EXISTING)) {
      error_ = std::error_code(static_cast<int>(GetLastError()),
                               std::system_category());
    }
#else
    errno = 0;
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) error_ = last_error();
#endif
    if (!error_) {
      remove_on_signal({});
      temp_.clear();
    }
  }
  if (error_) discard();
  return error_;
}

void output_file::discard() {
  if (fd_ >= 0) {
    close_fd(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    std::remove(temp_.c_str());
    remove_on_signal({});
    temp_.clear();
  }
}

}  // namespace fdpreserve
