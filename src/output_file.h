// Writing the report file so that a failed run leaves no trace.
#ifndef FDPRESERVE_OUTPUT_FILE_H_
#define FDPRESERVE_OUTPUT_FILE_H_

#include <string>
#include <string_view>
#include <system_error>

namespace fdpreserve {

// The report being written. When its path names a regular file or nothing
// yet (after following symbolic links), the bytes go to a new temporary file
// in the same directory, which commit() renames over the target; until then
// the former file stays as it was, and a run that ends without commit (an
// error, an exception, a terminating signal) removes the temporary file. The
// new file keeps the former one's permission bits (and owner, for root).
// Anything else (a terminal, a pipe, a device), or a directory that refuses a
// temporary file, is written in place.
class output_file {
 public:
  output_file() = default;
  output_file(const output_file&) = delete;
  output_file& operator=(const output_file&) = delete;
  ~output_file();

  // Opens the report at path. Returns the system's error when it cannot be
  // written at all.
  std::error_code open(const std::string& path);
  // Appends bytes; a failure shows in commit().
  void write(std::string_view bytes);
  // Writes out what is buffered, syncs a temporary file to the device,
  // closes the file and puts a temporary file in place. Returns the first
  // error of the whole write; the temporary file is then removed.
  std::error_code commit();

 private:
  void write_through(const char* data, std::size_t size);
  void flush();
  void discard();

  int fd_ = -1;
  std::string target_;  // the file that the report becomes
  std::string temp_;    // the temporary file, or empty when writing in place
  std::string buffer_;  // small pieces gather here
  std::error_code error_;
};

}  // namespace fdpreserve

#endif  // FDPRESERVE_OUTPUT_FILE_H_
