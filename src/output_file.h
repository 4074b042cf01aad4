// Writing the report file so that a failed run leaves a former report as it
// was.
#ifndef FDPRESERVE_OUTPUT_FILE_H_
#define FDPRESERVE_OUTPUT_FILE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "platform.h"

namespace fdpreserve {

// The report being written. Where it goes depends on what its path names,
// after following symbolic links (a link stays a link):
// - one of this process's open descriptors (/dev/stdout, /dev/fd/N, ...): the
//   bytes go through that descriptor, at its offset and in its mode (append
//   stays append), as a shell redirection's would; nothing is replaced;
// - a regular file, or nothing yet: the bytes go to a new temporary file
//   ".fdpreserve.XXXXXX" in the same directory, which commit() syncs and
//   renames over the target (it keeps the former file's permission bits, and
//   its owner when run by root). Until then the former file stays as it was;
//   a run that ends without commit (an error, an exception, a terminating
//   signal) removes the temporary file;
// - a regular file in a directory that refuses the temporary file, or that
//   refuses the rename (a file mounted on its own): commit() rewrites the
//   file in place, and only once the whole report is known: it secures the
//   space first, holds off terminating signals while the bytes go in, and
//   puts the former content back if a write still fails;
// - anything else (a terminal, a pipe, a device): written in place.
// A loop of symbolic links fails with ELOOP.
class output_file {
 public:
  output_file();
  output_file(const output_file&) = delete;
  output_file& operator=(const output_file&) = delete;
  ~output_file();

  // Opens the report at path. Returns the system's error when it cannot be
  // written at all; the target is then untouched.
  std::error_code open(const std::string& path);
  // Writes the report through descriptor fd (standard output for "-").
  std::error_code open_descriptor(int fd);
  // Appends bytes; a failure shows in commit().
  void write(std::string_view bytes);
  // Puts the report in place (see above). Returns the first error of the
  // whole write; the target then holds its former content. Once a new
  // report may be in place (replaced or rewritten), terminating signals
  // wait (sys::hold_signals) until the process ends or lets them through,
  // so that a run that put its report in place ends as a success; after a
  // failure they come through again.
  std::error_code commit();
  // Why open() or commit() failed, when the system's error alone would not
  // say it (no copy of the former content can be kept for a rewrite in
  // place); empty otherwise.
  const std::string& reason() const { return reason_; }
  // The temporary file that a failure left because it could not be removed
  // (a file system turned read-only): its path, or empty.
  const std::string& left_behind() const { return left_behind_; }
  // Whether a failed rewrite in place left the new report, complete, in the
  // file (its last sync failed after the former's long rest was cut, which
  // is then gone).
  bool kept_new() const { return kept_new_; }
  // Where a failed rewrite in place that may not have put the former
  // content back keeps a copy of it: its path, or empty.
  const std::string& kept_former() const { return kept_former_; }
  // Gives up the report: the target keeps its former content.
  void discard();
  // Whether the report goes through a descriptor straight into the regular
  // file file (device and inode), where nothing protects that file's bytes.
  bool streams_into(const sys::file_info& file) const;
  // Whether the report goes through a descriptor into what descriptor fd
  // writes to (the same file, pipe or terminal: device and inode).
  bool streams_with(int fd) const;

 private:
  enum class mode { stream, replace, rewrite };

  void write_through(const char* data, std::size_t size);
  void flush();
  void put_in_place();
  template <class Read>
  std::error_code rewrite_keeping_a_copy(int fd, std::uint64_t size,
                                         Read&& read);
  // Says why no copy can be kept in directory dir (empty: none to be had).
  std::error_code no_copy(const std::string& dir, std::error_code ec);

  mode mode_ = mode::stream;
  int fd_ = -1;
  std::string target_;                   // the file that the report becomes
  std::unique_ptr<sys::directory> dir_;  // the target's, for replace
  std::string temp_;    // the temporary file's name in dir_, when there is one
  std::string buffer_;  // small pieces gather here; all of them for rewrite
  std::error_code error_;
  std::string reason_;
  std::string left_behind_;
  bool kept_new_ = false;
  std::string kept_former_;
};

}  // namespace fdpreserve

#endif  // FDPRESERVE_OUTPUT_FILE_H_
