/*
 * Gives the rest of the program file, directory and signal operations on top of POSIX and Linux
 * calls. Many calls pass through retrying or injected, which let a failure be simulated at a named
 * call. Calls that follow the system convention return -1 with errno set, while a few return the
 * error number itself. Directories for kept copies come from one candidate list, filtered by
 * ownership, permissions and, on request, file system type. One signal table feeds both the
 * handlers and the masks, so signals can be held back around critical steps and then let through.
 */
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string_view>

#include "platform.h"
#include "platform_seam.h"

namespace fdpreserve::sys {

namespace {

// The mask 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type,
// which the three flags carry instead. Times become one count of nanoseconds: 2 s and 5 ns give
// 2000000005.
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

// Real-time signals are added by a loop because SIGRTMIN need not be a compile-time constant, so
// the table above cannot list them.
void terminating_set(sigset_t& set) {
  sigemptyset(&set);
  for (int sig : terminating) sigaddset(&set, sig);
#ifdef SIGRTMIN
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
#endif
}

// The current action is queried first, without changing it, so that an ignored signal can be left
// alone.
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

namespace {

// The number that text is, when it is one, or -1.
int descriptor_number(std::string_view text) {
  // Nine digits reach at most 999999999, which fits a 32-bit int, so the sum below cannot
  // overflow.
  if (text.empty() || text.size() > 9) return -1;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    // For "12", n goes from 0 to 1 and then to 12.
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

// Works on the spelling alone and does not check that the descriptor is open. "/dev/fd/7" gives 7;
// "/dev/fd/7x" and an ordinary path give -1.
int descriptor_named(const std::string& path) {
  const std::string_view p = path;
  if (p == "/dev/stdin") return 0;
  if (p == "/dev/stdout") return 1;
  if (p == "/dev/stderr") return 2;
  const std::string own = "/proc/" + std::to_string(::getpid()) + "/fd/";
  // The last view points into own, which therefore has to outlive the loop.
  for (std::string_view dir :
       {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/"),
        std::string_view("/proc/thread-self/fd/"), std::string_view(own)}) {
    if (p.substr(0, dir.size()) == dir) {
      return descriptor_number(p.substr(dir.size()));
    }
  }
  return -1;
}

int open_read(const char* path) {
  return retrying(call::open,
                  [&] { return ::open(path, O_RDONLY | O_CLOEXEC); });
}

// An existing file loses its content at the open itself, not at the first write. The umask is
// taken off 0666 for a new file.
int open_write(const char* path) {
  return retrying(call::open, [&] {
    return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  });
}

int open_update(const char* path) {
  return retrying(call::open, [&] { return ::open(path, O_RDWR | O_CLOEXEC); });
}

// The copy gets the lowest free number from 3 up, so it can't land on standard input, output or
// error even when one of those is closed.
int duplicate(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 3); }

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

// Unlike info, this describes a symbolic link itself and not its target, so out.symlink can be
// true here.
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
    // readlink cuts a long target without saying so and adds no terminating null. Only a length
    // below the buffer size proves the target whole; a full 256 bytes means trying again with 512.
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

// Runs write_some(n) for a write of size bytes, as retrying does; for an
// injected short write, with half of them; for an injected write of nothing
// (a negative error), returns 0 with errno a stale -error.
template <class Write>
long writing(std::size_t size, Write&& write_some) {
  for (;;) {
    int error = 0;
    long done = 0;
    if (!injected(call::write, error)) {
      done = write_some(size);
    } else if (error == 0) {
      // Half of 5 is 2; for a size of 1 the maximum keeps the request at 1 byte instead of 0.
      done = write_some(std::max<std::size_t>(1, size / 2));
    } else if (error < 0) {
      errno = -error;
      done = 0;
    } else {
      errno = error;
      done = -1;
    }
    // An interrupted write goes round again and asks for injection anew, so an injected EINTR is
    // retried just like a real one.
    if (done < 0 && errno == EINTR) continue;
    return done;
  }
}

long write(int fd, const void* data, std::size_t size) {
  return writing(size, [&](std::size_t n) { return ::write(fd, data, n); });
}

// pread takes its own offset and leaves the file position alone, so it does not disturb sequential
// reads on the same descriptor.
long read_at(int fd, void* data, std::size_t size, std::uint64_t offset) {
  return retrying(call::read, [&] {
    return ::pread(fd, data, size, static_cast<off_t>(offset));
  });
}

long write_at(int fd, const void* data, std::size_t size,
              std::uint64_t offset) {
  return writing(size, [&](std::size_t n) {
    return ::pwrite(fd, data, n, static_cast<off_t>(offset));
  });
}

// Returns 0 or the error number itself, so callers must not look in errno.
int allocate(int fd, std::uint64_t size) {
  int error = 0;
  if (injected(call::allocate, error)) return error;
  // posix_fallocate rejects a length of zero with EINVAL, though there is nothing to reserve.
  if (size == 0) return 0;
  // posix_fallocate reports its error instead of setting errno.
  for (;;) {
    const int result = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
    if (result != EINTR) return result;
  }
}

int truncate(int fd, std::uint64_t size) {
  return retrying(call::truncate,
                  [&] { return ::ftruncate(fd, static_cast<off_t>(size)); });
}

// Waits until the lock is free. A flock lock belongs to the open file description, so duplicates
// of fd share it.
int lock(int fd) {
  return retrying(call::open, [&] { return ::flock(fd, LOCK_EX); });
}

// Returns at once; when another holder has the lock, the result is -1 with errno EWOULDBLOCK.
int try_lock(int fd) {
  return retrying(call::open, [&] { return ::flock(fd, LOCK_EX | LOCK_NB); });
}

namespace {

// Where copies may be kept, best first: $XDG_STATE_HOME/fdpreserve,
// ~/.local/state/fdpreserve (both outlive a power loss), then
// ${TMPDIR:-/tmp}/fdpreserve-UID (outlives a kill, not always a reboot).
std::vector<std::string> state_candidates() {
  std::vector<std::string> out;
  // Only absolute paths count. HOME is consulted only when XDG_STATE_HOME is unset or relative, so
  // the list holds one or two entries.
  if (const char* state = std::getenv("XDG_STATE_HOME");
      state != nullptr && state[0] == '/') {
    out.push_back(std::string(state) + "/fdpreserve");
  } else if (const char* home = std::getenv("HOME");
             home != nullptr && home[0] == '/') {
    out.push_back(std::string(home) + "/.local/state/fdpreserve");
  }
  const char* tmp = std::getenv("TMPDIR");
  out.push_back(std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") +
                "/fdpreserve-" + std::to_string(::geteuid()));
  return out;
}

bool in_memory_only(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  // The qualifier is needed: a plain in_memory_only would find this very function first, which
  // takes a path and not a descriptor.
  const bool memory = sys::in_memory_only(fd);
  ::close(fd);
  return memory;
}

// Whether path is a directory of this user's that no one else may write
// (in a shared temporary directory another user could have made it first).
bool usable_state(const std::string& path) {
  // lstat makes a symbolic link fail the directory test even when it leads to a good directory.
  // The mask 022 is write permission for group and others: mode 0755 passes, 0775 does not.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         st.st_uid == ::geteuid() && (st.st_mode & 022) == 0 &&
         ::access(path.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

namespace {

// The magic number of the file system of the file open at fd, or 0.
long file_system_of(int fd) {
#ifdef __linux__
  struct statfs fs {};
  return ::fstatfs(fd, &fs) == 0 ? static_cast<long>(fs.f_type) : 0;
#else
  (void)fd;
  return 0;
#endif
}

}  // namespace

bool in_memory_only(int fd) {
  constexpr long tmpfs = 0x01021994, ramfs = static_cast<long>(0x858458f6);
  // An unknown type comes back as 0, which matches neither constant, so a failed query counts as
  // not in memory.
  const long type = file_system_of(fd);
  return type == tmpfs || type == ramfs;
}

bool copies_on_write(int fd) {
  constexpr long btrfs = static_cast<long>(0x9123683e), zfs = 0x2fc12fc1,
                 bcachefs = static_cast<long>(0xca451a4e);
  const long type = file_system_of(fd);
  return type == btrfs || type == zfs || type == bcachefs;
}

// Counts the blocks open to unprivileged users, in units of f_frsize: 1000 blocks of 4096 bytes
// give 4096000. A failed query yields the largest value, so unknown space does not look like a
// full disk.
std::uint64_t free_space(int fd) {
  struct statvfs fs {};
  if (::fstatvfs(fd, &fs) != 0) return ~std::uint64_t{0};
  return std::uint64_t{fs.f_bavail} * fs.f_frsize;
}

// Returns the first candidate that passes, or an empty string when none does. With lasting set,
// directories on tmpfs or ramfs are passed over.
std::string state_directory(bool make, bool lasting) {
  for (const std::string& path : state_candidates()) {
    // Each level as mkdir -p makes it; the last one the owner's only.
    for (std::size_t at = 1; make && at <= path.size(); ++at) {
      if (at == path.size() || path[at] == '/') {
        const std::string level = path.substr(0, at);
        if (::mkdir(level.c_str(), at == path.size() ? 0700 : 0755) != 0 &&
            errno != EEXIST) {
          break;
        }
      }
    }
    // Checked even after mkdir, since EEXIST says nothing about who owns the directory or who may
    // write to it.
    if (usable_state(path) && !(lasting && in_memory_only(path))) {
      return path;
    }
  }
  return {};
}

// Creates nothing and includes directories held in memory, so copies can be found wherever
// state_directory may have put them.
std::vector<std::string> state_directories() {
  std::vector<std::string> out;
  for (const std::string& path : state_candidates()) {
    if (usable_state(path)) out.push_back(path);
  }
  return out;
}

// A directory that can't be opened gives the same empty list as one without entries. The order is
// whatever readdir yields.
std::vector<std::string> names_in(const std::string& path) {
  std::vector<std::string> out;
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return out;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") out.emplace_back(name);
  }
  ::closedir(d);
  return out;
}

int sync(int fd) {
  return retrying(call::sync, [&] { return ::fsync(fd); });
}

int close(int fd) {
  int error = 0;
  // Even an injected failure really closes the descriptor, so the caller must treat it as gone in
  // either case.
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
  // Ownership goes first because changing it can clear the setuid and setgid bits, which fchmod
  // then sets again.
  if (keep_owner && ::fchown(fd, owner, group) != 0) {
    // Only root may give a file away; the report is still correct.
  }
  if (::fchmod(fd, mode) != 0) {
  }
}

int may_follow(const char* path) {
#ifdef O_PATH
  // The kernel follows the link itself, with its own checks; nothing is
  // opened for reading or writing.
  const int fd = ::open(path, O_PATH | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return 0;
  }
  // Only a refusal of permission is reported. Other errors, such as ENOENT for a dangling link,
  // give 0.
  return errno == EACCES || errno == EPERM ? errno : 0;
#else
  (void)path;
  return 0;
#endif
}

// Returns 0 or an error number. After the names are read, only a failure on the access ACL is
// reported, because that attribute decides who may use the file.
int copy_attributes(const char* path, int fd) {
  // The names, then each value; a list that grows meanwhile is read again.
  std::string names;
  for (;;) {
    const ssize_t size = ::listxattr(path, nullptr, 0);
    // A file system without extended attributes has nothing to copy, which counts as success.
    if (size < 0) return errno == ENOTSUP ? 0 : errno;
    names.resize(static_cast<std::size_t>(size));
    const ssize_t got = ::listxattr(path, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      break;
    }
    if (errno != ERANGE) return errno;
  }
  std::string value;
  // The names lie end to end, each closed by a null. For "user.a" and "user.b", at goes 0, 7, 14
  // and the loop ends.
  for (std::size_t at = 0; at < names.size();) {
    const char* name = names.c_str() + at;
    at += std::strlen(name) + 1;
    const bool acl = std::string_view(name) == "system.posix_acl_access";
    const ssize_t size = ::getxattr(path, name, nullptr, 0);
    if (size < 0) {
      if (acl) return errno;
      continue;
    }
    value.resize(static_cast<std::size_t>(size));
    const ssize_t got = ::getxattr(path, name, value.data(), value.size());
    if (got < 0 || ::fsetxattr(fd, name, value.data(),
                               static_cast<std::size_t>(got), 0) != 0) {
      // Labels that only a privileged process may give (security.,
      // trusted.) stay the new file's own.
      if (acl) return errno;
    }
  }
  return 0;
}

directory::~directory() {
  if (fd_ >= 0) ::close(fd_);
}

int directory::open(const std::string& path) {
  path_ = path;
  // An O_PATH descriptor is enough as a base for the openat, renameat and unlinkat calls below,
  // and needs no read permission on the directory.
  fd_ = retrying(call::open, [&] {
    return ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  });
  return fd_ < 0 ? -1 : 0;
}

// On success, name holds the file that was made. O_EXCL ensures that the file is new and never an
// existing one or a link's target.
int directory::create_temp(std::string& name, unsigned mode) const {
  static constexpr char letters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device entropy;
  std::mt19937_64 pick((std::uint64_t{entropy()} << 32) ^ entropy() ^
                       static_cast<std::uint64_t>(::getpid()));
  for (int tries = 0; tries < 100; ++tries) {
    name = ".fdpreserve.";
    // The subtraction leaves out the string's terminating null, so the index runs from 0 to 61.
    for (int k = 0; k < 6; ++k) name += letters[pick() % (sizeof letters - 1)];
    const int fd = retrying(call::create, [&] {
      return ::openat(fd_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                      static_cast<mode_t>(mode));
    });
    // Only a taken name is worth another try; a different error would just repeat, so it is
    // returned at once.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Both names are resolved against the same open directory, so the rename stays inside it even if
// its path changes meanwhile. An existing file at to is replaced in one step.
int directory::rename(const std::string& from, const std::string& to) const {
  return retrying(call::rename, [&] {
    return ::renameat(fd_, from.c_str(), fd_, to.c_str());
  });
}

int directory::open_read(const std::string& name) const {
  return retrying(call::open, [&] {
    return ::openat(fd_, name.c_str(), O_RDONLY | O_CLOEXEC);
  });
}

int directory::remove(const char* name) const {
  return retrying(call::remove, [&] { return ::unlinkat(fd_, name, 0); });
}

void directory::sync() const {
  // fsync does not accept an O_PATH descriptor, so the directory is opened again for reading
  // through itself.
  const int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  if (::fsync(fd) != 0) {
    // The entries are written; only their durability is in question.
  }
  ::close(fd);
}

// Null means failure, which includes a size of 0, as mmap rejects it. If the file is cut short
// later, touching pages past its new end raises SIGBUS, which on_bus_error can catch.
const char* map(int fd, std::size_t size) {
  int error = 0;
  if (injected(call::map, error)) {
    errno = error;
    return nullptr;
  }
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  return p == MAP_FAILED ? nullptr : static_cast<const char*>(p);
}

bool no_writers(int fd) {
#ifdef F_SETLEASE
  // The kernel grants a read lease only while nobody has the file open for writing. The lease is
  // dropped at once, so true describes that moment only, and false can also mean that leases are
  // not available for this file.
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    return true;
  }
#else
  (void)fd;
#endif
  return false;
}

void unmap(const char* data, std::size_t size) {
  ::munmap(const_cast<char*>(data), size);
}

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

// Continues after short writes and gives up quietly on an error or a write of nothing, so it can't
// loop forever without progress.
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

// Installed without asking whether SIGBUS was ignored before. The terminating signals wait while
// the handler runs.
void on_bus_error(void (*handler)(int)) {
  struct sigaction act {};
  act.sa_handler = handler;
  terminating_set(act.sa_mask);
  sigaction(SIGBUS, &act, nullptr);
}

// Ends the process by the signal itself, so the parent sees that cause and not a plain exit
// status. Inside a handler for sig the signal is blocked: raise leaves it pending and the
// unblocking delivers it, hence the order. The fallback for SIGTERM, 15, would be 143.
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

// Skips atexit handlers and does not flush stdio buffers.
void exit_now(int status) { ::_exit(status); }

namespace {
// Per thread, as the mask is.
thread_local sigset_t before_hold;
// Holds do not nest: a second hold_signals changes nothing, and one let_signals_through ends them.
// Without this flag the second call would save the blocked mask as the one to restore.
thread_local bool holding = false;
}  // namespace

void hold_signals() {
  if (holding) return;
  sigset_t set;
  terminating_set(set);
  sigprocmask(SIG_BLOCK, &set, &before_hold);
  holding = true;
}

void let_signals_through() {
  if (!holding) return;
  // Cleared before the mask is restored, because a pending signal may be delivered before
  // sigprocmask returns and its handler should find the hold already over.
  holding = false;
  sigprocmask(SIG_SETMASK, &before_hold, nullptr);
}

// Holds the signals for the lifetime of the object. Each object saves the mask it found, so scopes
// nest if they end in reverse order on the same thread.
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
