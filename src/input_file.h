// Reading the input file.
#ifndef FDPRESERVE_INPUT_FILE_H_
#define FDPRESERVE_INPUT_FILE_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "platform.h"

namespace fdpreserve {

// The bytes of a whole input file: a private read-only mapping of a regular
// file of more than 1 MiB, or a buffer (not zero-filled first, which would
// cost as much as the read).
class input_file {
 public:
  input_file() = default;
  input_file(const input_file&) = delete;
  input_file& operator=(const input_file&) = delete;
  ~input_file() { release(); }

  // Reads the whole file at path, byte for byte. When path and report_path
  // name one file, the bytes are copied into memory, so that writing the
  // report cannot change them under the reader. Returns the system's error
  // when the file cannot be opened or a read fails partway (the object then
  // holds nothing).
  std::error_code read(const std::string& path, const std::string& report_path);
  // The same for the file open at descriptor fd (standard input for "-"),
  // from its current offset; fd stays open.
  std::error_code read_descriptor(int fd, const std::string& report_path);

  std::string_view view() const noexcept { return {data_, size_}; }
  // Whether the file still has the size and the modification time that it
  // had when read() opened it (for a file read whole into memory, as files
  // up to 1 MiB are: until it was read), so that everything taken from
  // view() came from the same bytes. What changes only the file's metadata (a
  // link, a mode, an access time, an extended attribute, an editor's save that
  // renames a new file over the path) leaves it unchanged. Always true for
  // what is not a regular file (its bytes were copied as they came).
  bool unchanged() const;
  // Copies mapped bytes into memory of the process's own, so that what is
  // read from view() later (an explanation, after the report) is the bytes
  // the report was made of, whatever happens to the file. unchanged() then
  // says whether the file kept its size and modification time until the
  // copy was taken (later changes are not in the copy). Costs a copy of
  // the file.
  void make_private();
  // What the regular file read was when it was opened; null for anything
  // else.
  const sys::file_info* regular_file() const {
    return regular_ ? &opened_ : nullptr;
  }
  // Lets go of the bytes and the file; view() is empty afterwards.
  void release() noexcept;

 private:
  std::error_code read_open(const std::string& report_path, bool from_start);
  std::error_code read_from(std::size_t size_hint);
  void detach();
  // The bytes are now a copy of their own: unchanged() tells from here on
  // only whether the file changed before it was taken.
  void settle_copy();

  int fd_ = -1;
  bool regular_ = false;
  sys::file_info opened_;
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  std::unique_ptr<char[]> buffer_;
  bool mapped_ = false;
  bool copied_ = false;  // read whole, or by make_private()
  bool torn_ = false;    // changed before make_private() was done
};

}  // namespace fdpreserve

#endif  // FDPRESERVE_INPUT_FILE_H_
