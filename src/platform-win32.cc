/*
 * Implements the platform calls for Windows on the C runtime's descriptor functions, with Win32
 * itself used for renaming and for the process id. Calls that a test can make fail either run
 * inside retrying, which repeats them on EINTR, or ask injected themselves when they need other
 * handling. Operations that do nothing here return a fixed answer. A directory is only a stored
 * path prefix that its methods put before each name, so its open has to come first.
 */
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include "platform.h"
#include "platform_seam.h"

namespace fdpreserve::sys {

namespace {

// Owner and group are not touched, so out keeps whatever it held for them.
void fill(const struct _stat64& st, file_info& out) {
  out.regular = (st.st_mode & _S_IFMT) == _S_IFREG;
  out.directory = (st.st_mode & _S_IFMT) == _S_IFDIR;
  out.symlink = false;
  out.size = static_cast<std::uint64_t>(st.st_size);
  out.device = static_cast<std::uint64_t>(st.st_dev);
  out.inode = static_cast<std::uint64_t>(st.st_ino);
  out.mode = st.st_mode & 0777;
  // The runtime reports whole seconds, so two changes within one second give equal values: 5 s
  // becomes 5000000000 ns.
  out.change_ns = static_cast<std::int64_t>(st.st_ctime) * 1000000000;
  out.modify_ns = static_cast<std::int64_t>(st.st_mtime) * 1000000000;
}

}  // namespace

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Without _O_BINARY the runtime would open in text mode, turn CR LF into LF and take Ctrl-Z as the
// end of the file.
int open_read(const char* path) {
  return retrying(call::open,
                  [&] { return _open(path, _O_RDONLY | _O_BINARY); });
}

int open_write(const char* path) {
  return retrying(call::open, [&] {
    // The permission argument is required with _O_CREAT; without _S_IWRITE a new file would be
    // marked read-only.
    return _open(path, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY,
                 _S_IREAD | _S_IWRITE);
  });
}

int descriptor_named(const std::string&) { return -1; }

int open_update(const char* path) {
  return retrying(call::open, [&] { return _open(path, _O_RDWR | _O_BINARY); });
}

int duplicate(int fd) { return _dup(fd); }

int info(int fd, file_info& out) {
  struct _stat64 st {};
  if (_fstat64(fd, &st) != 0) return -1;
  fill(st, out);
  return 0;
}

int info(const char* path, file_info& out) {
  struct _stat64 st {};
  if (_stat64(path, &st) != 0) return -1;
  fill(st, out);
  return 0;
}

int link_info(const char* path, file_info& out) { return info(path, out); }

bool read_link(const char*, std::string&) {
  // EINVAL is what POSIX readlink reports for a path that is not a symbolic link.
  errno = EINVAL;
  return false;
}

long read(int fd, void* data, std::size_t size) {
  // _read takes an unsigned count but returns an int, so one call asks for at most 1 GiB. A
  // request for 3 GiB therefore returns early, and the caller must loop for the rest.
  const unsigned n =
      static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30));
  return retrying(call::read, [&] { return _read(fd, data, n); });
}

long write(int fd, const void* data, std::size_t size) {
  unsigned n = static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30));
  int error = 0;
  // Asks the seam directly because an injected write can do more than fail. A negative error
  // returns 0 with errno set, EINTR falls through to the real write as its retry, and 0 halves the
  // count: 9 bytes become 4, while 1 stays 1.
  if (injected(call::write, error)) {
    if (error < 0) {
      errno = -error;  // a write of nothing, errno stale
      return 0;
    }
    if (error != 0) {
      errno = error;
      if (error != EINTR) return -1;
    } else if (n > 1) {
      n /= 2;
    }
  }
  return _write(fd, data, n);
}

// Moves the descriptor's own offset, which ends up after the bytes read, so a later plain read on
// fd continues from there.
long read_at(int fd, void* data, std::size_t size, std::uint64_t offset) {
  if (_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0) return -1;
  return read(fd, data, size);
}

long write_at(int fd, const void* data, std::size_t size,
              std::uint64_t offset) {
  if (_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0) return -1;
  return write(fd, data, size);
}

int allocate(int fd, std::uint64_t size) {
  int error = 0;
  if (injected(call::allocate, error)) return error;
  const __int64 now = _filelengthi64(fd);
  if (now < 0) return errno;
  // This test has to come before _chsize_s, which would cut a longer file. With size 40 a file of
  // 100 bytes stays as it is; with size 160 it grows to 160.
  if (static_cast<std::uint64_t>(now) >= size) return 0;
  return _chsize_s(fd, static_cast<__int64>(size));
}

int truncate(int fd, std::uint64_t size) {
  return retrying(call::truncate, [&] {
    // _chsize_s returns a positive error code on failure, but retrying recognises only a negative
    // result, hence the mapping to -1.
    return _chsize_s(fd, static_cast<__int64>(size)) == 0 ? 0 : -1;
  });
}

int lock(int) { return 0; }
int try_lock(int) { return 0; }
// No recovery copies here: the in-place rewrite is as before.
std::string state_directory(bool, bool) { return {}; }
bool in_memory_only(int) { return false; }
bool copies_on_write(int) { return false; }
// All bits set is the largest 64-bit value, so no amount asked for compares as greater.
std::uint64_t free_space(int) { return ~std::uint64_t{0}; }
std::vector<std::string> state_directories() { return {}; }
std::vector<std::string> names_in(const std::string&) { return {}; }

int sync(int fd) {
  return retrying(call::sync, [&] { return _commit(fd); });
}

int close(int fd) {
  int error = 0;
  if (injected(call::close, error)) {
    // The descriptor is released even when the failure is injected, so a test leaks none. errno is
    // set afterwards because _close may change it.
    _close(fd);
    errno = error;
    return -1;
  }
  return _close(fd);
}

void set_mode_and_owner(int, unsigned, unsigned, unsigned, bool) {}

int copy_attributes(const char*, int) { return 0; }
int may_follow(const char*) { return 0; }

namespace {

// Creates the file path, whose last six characters are replaced to make it
// new.
int create_new(std::string& path) {
  // Kept apart because path is overwritten on each try. It must have at least six characters.
  const std::string pattern = path;
  for (unsigned n = 0; n < 100; ++n) {
    // Process 1234 with n = 7 gets 123407. Different processes can arrive at the same number,
    // which the exclusive create below sorts out.
    path = pattern.substr(0, pattern.size() - 6) +
           std::to_string((GetCurrentProcessId() * 100 + n) % 1000000);
    // Short numbers are padded on the right to keep the length: process 12 with n = 0 gives 1200,
    // then 120000.
    path.resize(pattern.size(), '0');
    const int fd = retrying(call::create, [&] {
      return _open(path.c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY,
                   _S_IREAD | _S_IWRITE);
    });
    // Only a name already taken is worth another number; other errors go straight to the caller.
    // After 100 taken names errno is still EEXIST.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

int move_file(const char* from, const char* to) {
  int error = 0;
  if (injected(call::rename, error)) {
    errno = error;
    return -1;
  }
  // The flag gives the POSIX behaviour of replacing an existing target. Win32 reports failure
  // through GetLastError and not errno, so the cases below translate it.
  if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING)) return 0;
  switch (GetLastError()) {
    case ERROR_ACCESS_DENIED:
      errno = EACCES;
      break;
    case ERROR_SHARING_VIOLATION:
      errno = EBUSY;
      break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      errno = ENOENT;
      break;
    default:
      errno = EIO;
  }
  return -1;
}

}  // namespace

directory::~directory() {}

int directory::open(const std::string& path) {
  path_ = path;
  // The separator lets names simply be appended. An empty path stays empty, so names are then
  // relative to the current directory, which is probed as ".".
  if (!path_.empty() && !is_separator(path_.back())) path_ += '\\';
  // The C runtime's stat fails on "dir/" (a trailing separator), which is
  // how a report's directory comes: it is asked without one (but "/" and
  // "C:\\" stay roots).
  std::string probe = path.empty() ? std::string(".") : path;
  while (probe.size() > 1 && is_separator(probe.back()) &&
         !(probe.size() == 3 && probe[1] == ':')) {
    probe.pop_back();
  }
  file_info st;
  if (info(probe.c_str(), st) != 0) return -1;
  if (!st.directory) {
    errno = ENOTDIR;
    return -1;
  }
  return 0;
}

int directory::create_temp(std::string& name, unsigned) const {
  std::string path = path_ + ".fdpreserve.XXXXXX";
  const int fd = create_new(path);
  // Hands back only the part after the directory prefix, the form that rename, open_read and
  // remove expect. On failure name is unchanged.
  if (fd >= 0) name = path.substr(path_.size());
  return fd;
}

int directory::rename(const std::string& from, const std::string& to) const {
  return move_file((path_ + from).c_str(), (path_ + to).c_str());
}

int directory::open_read(const std::string& name) const {
  // The sys:: is needed because the member of the same name hides the free function.
  return sys::open_read((path_ + name).c_str());
}

int directory::remove(const char* name) const {
  return retrying(call::remove,
                  [&] { return _unlink((path_ + name).c_str()); });
}

void directory::sync() const {}

bool no_writers(int) { return false; }

const char* map(int, std::size_t) {
  errno = ENOSYS;
  return nullptr;
}

void unmap(const char*, std::size_t) {}

bool is_terminal(int fd) { return _isatty(fd) != 0; }

void write_stderr(const char* text, std::size_t size) {
  // _write may take only part of the text, so the rest is offered again; a result of zero or less
  // ends the loop. Calling _write directly keeps an armed write failure from being used up here.
  while (size > 0) {
    const int done = _write(2, text, static_cast<unsigned>(size));
    if (done <= 0) return;
    text += done;
    size -= static_cast<std::size_t>(done);
  }
}

void on_terminating_signals(void (*handler)(int)) {
  std::signal(SIGINT, handler);
  std::signal(SIGTERM, handler);
}

void on_bus_error(void (*)(int)) {}

void die_by(int sig) {
  // The default action must be back first, or raise would run the installed handler again. Should
  // raise return, the exit status is 128 plus the signal, 130 for SIGINT (2).
  std::signal(sig, SIG_DFL);
  std::raise(sig);
  std::_Exit(128 + sig);
}

// _Exit runs no atexit handlers and no static destructors.
void exit_now(int status) { std::_Exit(status); }

void hold_signals() {}
void let_signals_through() {}
signals_held::signals_held() {}
signals_held::~signals_held() {}

}  // namespace fdpreserve::sys
