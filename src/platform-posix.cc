#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "platform_seam.h"

namespace fdpreserve::sys {

namespace {

// Runs f until it does not fail with EINTR. A failure that the seam injects
// stands in for f's result, so it meets the same retry.
template <class F>
auto retrying(call c, F&& f) -> decltype(f()) {
  for (;;) {
    int error = 0;
    const auto result = injected(c, error) ? (errno = error, -1) : f();
    if (result < 0 && errno == EINTR) continue;
    return result;
  }
}

void fill(const struct stat& st, file_info& out) {
  out.regular = S_ISREG(st.st_mode);
  out.directory = S_ISDIR(st.st_mode);
  out.symlink = S_ISLNK(st.st_mode);
  out.size = static_cast<std::uint64_t>(st.st_size);
  out.device = st.st_dev;
  out.inode = st.st_ino;
  out.mode = st.st_mode & 07777;
  out.owner = st.st_uid;
  out.group = st.st_gid;
  out.change_ns =
      std::int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
  out.modify_ns =
      std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
}

// The signals whose default action ends the process, but SIGBUS (handled on
// its own) and SIGKILL and SIGSTOP (which cannot be caught).
const int terminating[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT,
    SIGFPE,    SIGUSR1, SIGSEGV, SIGUSR2,   SIGPIPE, SIGALRM,
    SIGTERM,   SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

void terminating_set(sigset_t& set) {
  sigemptyset(&set);
  for (int sig : terminating) sigaddset(&set, sig);
#ifdef SIGRTMIN
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
#endif
}

void install(int sig, void (*handler)(int)) {
  struct sigaction old {};
  // A signal ignored by whoever started us stays ignored.
  if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return;
  struct sigaction act {};
  act.sa_handler = handler;
  sigemptyset(&act.sa_mask);
  // While one handler runs, the others wait: the file is removed once.
  sigset_t all;
  terminating_set(all);
  act.sa_mask = all;
  sigaction(sig, &act, nullptr);
}

}  // namespace

bool is_separator(char c) { return c == '/'; }

int open_read(const char* path) {
  return retrying(call::open,
                  [&] { return ::open(path, O_RDONLY | O_CLOEXEC); });
}

int open_write(const char* path, bool truncate) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : 0);
  return retrying(call::open, [&] { return ::open(path, flags, 0666); });
}

int create_temp(std::string& path) {
  return retrying(call::create,
                  [&] { return ::mkostemp(path.data(), O_CLOEXEC); });
}

int info(int fd, file_info& out) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -1;
  fill(st, out);
  return 0;
}

int info(const char* path, file_info& out) {
  struct stat st {};
  if (::stat(path, &st) != 0) return -1;
  fill(st, out);
  return 0;
}

int link_info(const char* path, file_info& out) {
  struct stat st {};
  if (::lstat(path, &st) != 0) return -1;
  fill(st, out);
  return 0;
}

bool read_link(const char* path, std::string& target) {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t len = ::readlink(path, buffer.data(), buffer.size());
    if (len < 0) return false;
    if (static_cast<std::size_t>(len) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(len));
      target = std::move(buffer);
      return true;
    }
    buffer.resize(2 * buffer.size());
  }
}

long read(int fd, void* data, std::size_t size) {
  return retrying(call::read, [&] { return ::read(fd, data, size); });
}

long write(int fd, const void* data, std::size_t size) {
  for (;;) {
    int error = 0;
    ssize_t done = 0;
    if (!injected(call::write, error)) {
      done = ::write(fd, data, size);
    } else if (error == 0) {
      done = ::write(fd, data, std::max<std::size_t>(1, size / 2));
    } else {
      errno = error;
      done = -1;
    }
    if (done < 0 && errno == EINTR) continue;
    return done;
  }
}

int sync(int fd) {
  return retrying(call::sync, [&] { return ::fsync(fd); });
}

int close(int fd) {
  int error = 0;
  if (injected(call::close, error)) {
    ::close(fd);
    errno = error;
    return -1;
  }
  // Linux closes the descriptor even when close reports EINTR: no retry.
  return ::close(fd);
}

void set_mode_and_owner(int fd, unsigned mode, unsigned owner, unsigned group,
                        bool keep_owner) {
  if (keep_owner && ::fchown(fd, owner, group) != 0) {
    // Only root may give a file away; the report is still correct.
  }
  if (::fchmod(fd, mode) != 0) {
  }
}

unsigned current_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

int rename(const char* from, const char* to) {
  return retrying(call::rename, [&] { return std::rename(from, to); });
}

int remove(const char* path) { return ::unlink(path); }

const char* map(int fd, std::size_t size) {
  int error = 0;
  if (injected(call::map, error)) {
    errno = error;
    return nullptr;
  }
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  return p == MAP_FAILED ? nullptr : static_cast<const char*>(p);
}

void unmap(const char* data, std::size_t size) {
  ::munmap(const_cast<char*>(data), size);
}

void write_stderr(const char* text, std::size_t size) {
  while (size > 0) {
    const long done = write(2, text, size);
    if (done <= 0) return;
    text += done;
    size -= static_cast<std::size_t>(done);
  }
}

void on_terminating_signals(void (*handler)(int)) {
  for (int sig : terminating) install(sig, handler);
#ifdef SIGRTMIN
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) install(sig, handler);
#endif
}

void on_bus_error(void (*handler)(int)) {
  struct sigaction act {};
  act.sa_handler = handler;
  terminating_set(act.sa_mask);
  sigaction(SIGBUS, &act, nullptr);
}

void die_by(int sig) {
  struct sigaction act {};
  act.sa_handler = SIG_DFL;
  sigaction(sig, &act, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::raise(sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::_exit(128 + sig);  // not reached: the signal ends the process
}

void exit_now(int status) { ::_exit(status); }

signals_held::signals_held() {
  static_assert(sizeof(sigset_t) <= sizeof(old_));
  sigset_t set;
  terminating_set(set);
  sigprocmask(SIG_BLOCK, &set, reinterpret_cast<sigset_t*>(old_));
}

signals_held::~signals_held() {
  sigprocmask(SIG_SETMASK, reinterpret_cast<sigset_t*>(old_), nullptr);
}

}  // namespace fdpreserve::sys
