#include "output_file.h"

#include "signals.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace fdpreserve {

namespace {

std::error_code last_error() {
  return {errno != 0 ? errno : EIO, std::generic_category()};
}

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

#ifndef _WIN32
// The file that path names once symbolic links are followed, so that a link
// stays a link and the file it points to is replaced.
std::string follow_links(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string target(static_cast<std::size_t>(st.st_size) + 256, '\0');
    const ssize_t len = readlink(path.c_str(), target.data(), target.size());
    if (len < 0 || static_cast<std::size_t>(len) >= target.size()) return path;
    target.resize(static_cast<std::size_t>(len));
    if (target.front() == '/' || path.find('/') == std::string::npos) {
      path = target;
    } else {
      path = directory_of(path) + "/" + target;
    }
  }
  return path;  // a loop: opening it reports the error
}

// Creates the temporary file beside target with target's permissions (or the
// default ones for a new file). Returns -1 when the directory refuses it.
int make_temp(const std::string& target, const struct stat* former,
              std::string& temp) {
  temp = directory_of(target) + "/." + name_of(target) + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) return -1;
  mode_t mode = 0;
  if (former != nullptr) {
    mode = former->st_mode & 07777;
    // Keeps the owner when root replaces somebody else's report.
    if (fchown(fd, former->st_uid, former->st_gid) != 0) {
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

}  // namespace

output_file::~output_file() { discard(); }

std::error_code output_file::open(const std::string& path) {
  discard();
  error_.clear();
#ifdef _WIN32
  target_ = path;
  struct _stat64 st {};
  const bool exists = _stat64(path.c_str(), &st) == 0;
  if (!exists || (st.st_mode & _S_IFREG) != 0) {
    for (unsigned n = 0; n < 100 && file_ == nullptr; ++n) {
      std::string temp = path + ".tmp" + std::to_string(GetCurrentProcessId()) +
                         "-" + std::to_string(n);
      const int fd = _open(temp.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY,
                           _S_IREAD | _S_IWRITE);
      if (fd < 0) {
        if (errno != EEXIST) break;
        continue;
      }
      file_ = _fdopen(fd, "wb");
      if (file_ == nullptr) {
        _close(fd);
        _unlink(temp.c_str());
        break;
      }
      temp_ = temp;
      remove_on_signal(temp_);
    }
  }
#else
  target_ = follow_links(path);
  struct stat st {};
  const bool exists = stat(target_.c_str(), &st) == 0;
  if (!exists || S_ISREG(st.st_mode)) {
    std::string temp;
    const int fd = make_temp(target_, exists ? &st : nullptr, temp);
    if (fd >= 0) {
      file_ = fdopen(fd, "wb");
      if (file_ == nullptr) {
        const std::error_code ec = last_error();
        close(fd);
        unlink(temp.c_str());
        return ec;
      }
      temp_ = temp;
      remove_on_signal(temp_);
    }
  }
#endif
  if (file_ == nullptr) {
    errno = 0;
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) return last_error();
  }
  std::setvbuf(file_, nullptr, _IOFBF, std::size_t{1} << 17);
  return {};
}

void output_file::write(std::string_view bytes) {
  // Large pieces go out in slices: the kernel copies a slice that is still in
  // the processor's cache faster than one huge run.
  constexpr std::size_t slice = std::size_t{1} << 17;
  while (!error_ && file_ != nullptr && !bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), slice);
    errno = 0;
    if (std::fwrite(bytes.data(), 1, n, file_) != n) error_ = last_error();
    bytes.remove_prefix(n);
  }
}

std::error_code output_file::commit() {
  if (file_ == nullptr) return error_ ? error_ : std::make_error_code(std::errc::bad_file_descriptor);
  errno = 0;
  if (std::fflush(file_) != 0 && !error_) error_ = last_error();
  if (!temp_.empty() && !error_) {
    errno = 0;
#ifdef _WIN32
    if (_commit(_fileno(file_)) != 0) error_ = last_error();
#else
    if (fsync(fileno(file_)) != 0) error_ = last_error();
#endif
  }
  errno = 0;
  const int closed = std::fclose(file_);
  file_ = nullptr;
  if (closed != 0 && !error_) error_ = last_error();
  if (error_) {
    discard();
    return error_;
  }
  if (!temp_.empty()) {
#ifdef _WIN32
    if (!MoveFileExA(temp_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
      error_ = std::error_code(static_cast<int>(GetLastError()), std::system_category());
    }
#else
    errno = 0;
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
      error_ = last_error();
    } else {
      // Makes the rename itself durable; a directory that cannot be synced
      // still has the complete report in place.
      const int dir = ::open(directory_of(target_).c_str(), O_RDONLY);
      if (dir >= 0) {
        if (fsync(dir) != 0) {
        }
        close(dir);
      }
    }
#endif
    if (error_) {
      discard();
      return error_;
    }
    remove_on_signal({});
    temp_.clear();
  }
  return {};
}

void output_file::discard() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!temp_.empty()) {
    std::remove(temp_.c_str());
    remove_on_signal({});
    temp_.clear();
  }
}

}  // namespace fdpreserve
