// The little of the operating system that the tool uses, the same on POSIX
// and Windows (platform-posix.cc, platform-win32.cc; the build picks one).
// Each call returns what the POSIX call would: -1 (or a null pointer) with
// errno set on failure. Calls that a signal interrupts (EINTR) are retried
// here, and nowhere else.
//
// A failure seam lets a test make the n-th call of a kind fail with a chosen
// errno, or make a write short, without a special build: the tool itself
// never arms it.
#ifndef FDPRESERVE_PLATFORM_H_
#define FDPRESERVE_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

namespace fdpreserve::sys {

// ---- The failure seam ------------------------------------------------------

enum class call {
  open,
  read,
  write,
  sync,
  close,
  rename,
  create,
  map,
  allocate,
  truncate,
  remove,
  keep,  // every call made while a rewrite's copy is kept (seam_as)
  count  // not a call: how many there are
};

// Makes the call of kind c that comes after `after` more successful ones fail
// with error (once). error = EINTR makes that call report EINTR, which the
// retry here must absorb. For call::write, error = 0 makes that write short:
// it writes half of what it was given (at least one byte).
void inject_failure(call c, int error, unsigned after = 0);
// As an error for inject_failure: the process is killed (SIGKILL) at that
// call instead, as a crash between two writes would end it.
inline constexpr int killed_here = 1 << 20;
// Disarms every injected failure.
void clear_failures();
// While one lives, every call counts as a call of kind c for the seam, so
// that a test can fail or kill the calls of one step (keeping a rewrite's
// copy) apart from the same calls elsewhere.
class seam_as {
 public:
  explicit seam_as(call c);
  seam_as(const seam_as&) = delete;
  seam_as& operator=(const seam_as&) = delete;
  ~seam_as();

 private:
  call saved_;
};

// ---- Errors -----------------------------------------------------------------

// errno as an error code (EIO when errno is 0, so a failure is never
// success).
std::error_code last_error();

// ---- Files ------------------------------------------------------------------

// The characters that separate the parts of a path: '/' (and '\\' on
// Windows).
bool is_separator(char c);

struct file_info {
  bool regular = false;
  bool directory = false;
  bool symlink = false;  // only from link_info
  std::uint64_t size = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  unsigned mode = 0;  // permission bits
  unsigned owner = 0;
  unsigned group = 0;
  std::int64_t change_ns = 0;  // last status change
  std::int64_t modify_ns = 0;  // last modification
};

// The descriptor that path names when it is one of this process's open
// descriptors (/dev/stdin, /dev/stdout, /dev/stderr, /dev/fd/N,
// /proc/self/fd/N, /proc/PID/fd/N for this PID), or -1.
int descriptor_named(const std::string& path);

int open_read(const char* path);
// Opens path for writing, emptied, creating it with mode 0666 & ~umask.
int open_write(const char* path);
// Opens an existing file for reading and writing, without truncating it.
int open_update(const char* path);
// A second descriptor for fd, sharing its offset and mode.
int duplicate(int fd);
int info(int fd, file_info& out);
int info(const char* path, file_info& out);       // follows links
int link_info(const char* path, file_info& out);  // does not
// The target of the symbolic link at path; false with errno on failure.
bool read_link(const char* path, std::string& target);
// Whether the kernel lets this process follow the symbolic link at path, as
// an open of it would (the protections of fs.protected_symlinks): 0, or the
// errno of the refusal (EACCES). A link to nothing may be followed.
int may_follow(const char* path);

long read(int fd, void* data, std::size_t size);
long write(int fd, const void* data, std::size_t size);
long read_at(int fd, void* data, std::size_t size, std::uint64_t offset);
long write_at(int fd, const void* data, std::size_t size, std::uint64_t offset);
// Makes sure that the first size bytes of fd have space on the device, so
// that writing them cannot fail for want of it; extends the file with zeros
// when it is shorter. Returns 0 or an errno value (not -1).
int allocate(int fd, std::uint64_t size);
int truncate(int fd, std::uint64_t size);
// Waits for an exclusive lock on the whole file (advisory, between the
// processes that ask for it); unlocked when fd is closed.
int lock(int fd);
// Takes the lock only if no other holds it: 0, or -1 (errno EWOULDBLOCK).
int try_lock(int fd);
// The directory where the tool keeps what must outlive a crash: the first
// of $XDG_STATE_HOME/fdpreserve (else ~/.local/state/fdpreserve) and
// ${TMPDIR:-/tmp}/fdpreserve-UID that is the user's own and no one else's
// to write; with make, made when missing (owner only); with lasting, not
// one on a file system that lives in memory only (a power loss clears it).
// Empty when there is none (to be had).
std::string state_directory(bool make, bool lasting = false);
// Whether the file open at fd is on a file system that lives in memory only
// (tmpfs, ramfs): what a power loss clears.
bool in_memory_only(int fd);
// Whether the file open at fd is on a file system that copies on write
// (btrfs, ZFS, bcachefs): overwriting its bytes takes new space, which
// allocate() does not secure.
bool copies_on_write(int fd);
// The bytes free for this user on the file system of the file open at fd;
// the most there can be when it cannot tell.
std::uint64_t free_space(int fd);
// All of those that there are, for what an earlier run left in them.
std::vector<std::string> state_directories();
// The names in directory path (not . and ..); empty when it cannot be read.
std::vector<std::string> names_in(const std::string& path);
int sync(int fd);
int close(int fd);
// Gives fd the permission bits mode and, where the system allows it, the
// owner; failures are ignored (the report is still correct).
void set_mode_and_owner(int fd, unsigned mode, unsigned owner, unsigned group,
                        bool keep_owner);
// Gives the file open at fd the extended attributes of the file at path
// (its access control list among them). Returns 0, or the errno of the
// access control list that could not be given (one that could deny someone
// access); the other attributes are given where the system lets them be.
int copy_attributes(const char* path, int fd);
// A directory in which files are made, renamed and removed by name, so that
// neither the length of the directory's path nor a change of its path during
// the run matters.
class directory {
 public:
  directory() = default;
  directory(const directory&) = delete;
  directory& operator=(const directory&) = delete;
  ~directory();

  int open(const std::string& path);
  // Creates a new file named ".fdpreserve." and six more characters, which
  // it stores in name, with mode as open(2) takes it (the umask, or the
  // directory's default access control list, applies as to any new file).
  int create_temp(std::string& name, unsigned mode) const;
  int rename(const std::string& from, const std::string& to) const;
  int open_read(const std::string& name) const;
  // Safe in a signal handler.
  int remove(const char* name) const;
  // Makes the directory's entries durable; failures are ignored.
  void sync() const;

 private:
  int fd_ = -1;
  std::string path_;  // where names are not relative to fd_
};

// A read-only private mapping of the first size bytes of fd, or nullptr
// (where mapping is not supported too).
const char* map(int fd, std::size_t size);
// Whether the kernel says that no process (this one neither) has the file
// open at fd, itself open for reading only, for writing, a shared writable
// mapping included: a read lease can be taken. False when it cannot tell
// (the file is another user's, the file system has no leases).
bool no_writers(int fd);
void unmap(const char* data, std::size_t size);

// Whether fd is a terminal.
bool is_terminal(int fd);

// Writes all of text to standard error, ignoring failures. Safe in a signal
// handler.
void write_stderr(const char* text, std::size_t size);

// ---- Signals ----------------------------------------------------------------

// Makes every signal whose default action ends the process call handler,
// except those that the parent left ignored (they stay ignored). Not SIGBUS
// and not SIGKILL or SIGSTOP.
void on_terminating_signals(void (*handler)(int));
// Makes SIGBUS call handler (a mapped file that shrank or failed to read);
// nothing where there is no SIGBUS.
void on_bus_error(void (*handler)(int));
// Ends the process by sig with the default action (as if unhandled).
[[noreturn]] void die_by(int sig);
[[noreturn]] void exit_now(int status);

// Holds off the terminating signals from now on: one that comes waits,
// until let_signals_through() or the end of the process (when it is
// dropped). For the last steps of a run whose result is in place.
void hold_signals();
// Lets them through again, as they were before the first hold_signals(): one
// that waited is taken now.
void let_signals_through();

// Holds off the terminating signals while it lives, so that a file created
// meanwhile is registered for removal before a signal can see it.
class signals_held {
 public:
  signals_held();
  ~signals_held();
  signals_held(const signals_held&) = delete;
  signals_held& operator=(const signals_held&) = delete;

 private:
  alignas(8) unsigned char old_[128];
};

}  // namespace fdpreserve::sys

#endif  // FDPRESERVE_PLATFORM_H_
