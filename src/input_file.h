// Reading the input file.
#ifndef FDPRESERVE_INPUT_FILE_H_
#define FDPRESERVE_INPUT_FILE_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace fdpreserve {

// The bytes of a whole file: a private read-only mapping of a regular file,
// or a buffer (not zero-filled first, which would cost as much as the read).
class file_bytes {
 public:
  file_bytes() = default;
  file_bytes(const file_bytes&) = delete;
  file_bytes& operator=(const file_bytes&) = delete;
  ~file_bytes() { release(); }

  std::string_view view() const noexcept { return {data_, size_}; }
  // Whether the bytes are a mapping of the file, which must then stay as it
  // is while they are used.
  bool mapped() const noexcept { return mapped_; }
  // Copies mapped bytes into memory of their own.
  void detach();
  void release() noexcept;

 private:
  friend std::error_code read_file(const std::string& path, file_bytes& bytes);
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  std::unique_ptr<char[]> buffer_;
  bool mapped_ = false;
};

// Reads the whole file at path, byte for byte; a regular file is mapped.
// Returns the system's error when the file cannot be opened or a read fails
// partway (bytes then holds nothing).
std::error_code read_file(const std::string& path, file_bytes& bytes);

// Whether both paths name one existing file (after symbolic links).
bool same_file(const std::string& a, const std::string& b);

}  // namespace fdpreserve

#endif  // FDPRESERVE_INPUT_FILE_H_
