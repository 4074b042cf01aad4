// Copies of a report's former content, kept while the report is rewritten
// in place, so that a crash in the middle (SIGKILL, a power loss) loses
// nothing: the copy says what it holds, and the next run says how to put it
// back when the report is left neither as it was nor complete.
#ifndef FDPRESERVE_RECOVERY_H_
#define FDPRESERVE_RECOVERY_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace fdpreserve {

// A copy in the state directory (sys::state_directory): a header line
// "fdpreserve-rewrite PATH_BYTES FORMER_SIZE FORMER_HASH NEW_SIZE NEW_HASH",
// the report's absolute path and a line end, then the former bytes. It is
// locked while the rewrite runs.
// The hash that a copy records of a report's bytes, given in pieces.
class report_hash {
 public:
  void add(std::string_view bytes);
  std::uint64_t value() const { return value_; }

 private:
  std::uint64_t value_ = 0xcbf29ce484222325u;  // FNV-1a
};

class recovery_copy {
 public:
  recovery_copy() = default;
  recovery_copy(const recovery_copy&) = delete;
  recovery_copy& operator=(const recovery_copy&) = delete;
  ~recovery_copy() { close(); }

  // Copies the size bytes of the file open at fd (the report at path,
  // about to be rewritten with new_size bytes of report_hash new_hash) into
  // a new copy, synced with its directory, in a state directory that lasts
  // as long as the report's file system does (not in memory only when the
  // report is on a disk). Returns the system's error when it cannot, and
  // ENOENT with an empty directory() when there is no state directory.
  std::error_code keep(int fd, std::uint64_t size, const std::string& path,
                       std::uint64_t new_size, std::uint64_t new_hash);
  bool kept() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  // The state directory that keep() used or tried.
  const std::string& directory() const { return dir_; }
  // The rewrite is over, its report whole (new or put back): the copy goes.
  void drop();
  // The rewrite failed and what the report holds is unsure: the copy stays
  // (unlocked), for the next run to point at.
  void close();

 private:
  int fd_ = -1;
  std::string dir_;
  std::string name_;
  std::string path_;
};

// A rewrite that a crash cut short: the report at target holds neither its
// former content nor the new report; copy holds the former content from
// byte offset (0-based) on.
struct cut_short_rewrite {
  std::string copy;
  std::string target;
  std::uint64_t offset = 0;
};

// Looks at the copies in the state directory that no run holds: one whose
// report is whole (as it was, or the new one complete), or that was cut
// short itself (the report was not touched yet), is removed; the others
// are returned. Nothing when there is no state directory.
std::vector<cut_short_rewrite> find_cut_short_rewrites();

// What a run says of one, for standard error: a line naming the report and
// the copy, and an indented line with the command that puts the former
// content back and removes the copy (for a POSIX shell).
std::string cut_short_message(const cut_short_rewrite& rewrite);

}  // namespace fdpreserve

#endif  // FDPRESERVE_RECOVERY_H_
