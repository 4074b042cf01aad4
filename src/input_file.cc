#include "input_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#define read _read
#define close _close
#define fstat _fstat64
#define stat _stat64
constexpr int open_flags = _O_RDONLY | _O_BINARY;
#else
#include <sys/mman.h>
#include <unistd.h>
constexpr int open_flags = O_RDONLY | O_CLOEXEC;
#endif

namespace fdpreserve {

namespace {

std::error_code last_error() {
  return {errno != 0 ? errno : EIO, std::generic_category()};
}

struct fd_closer {
  int fd;
  ~fd_closer() { close(fd); }
};

}  // namespace

void file_bytes::release() noexcept {
#ifndef _WIN32
  if (mapped_) munmap(const_cast<char*>(data_), size_);
#endif
  buffer_.reset();
  data_ = nullptr;
  size_ = 0;
  mapped_ = false;
}

void file_bytes::detach() {
  if (!mapped_) return;
  std::unique_ptr<char[]> copy(new char[size_]);
  std::memcpy(copy.get(), data_, size_);
  const std::size_t size = size_;
  release();
  buffer_ = std::move(copy);
  data_ = buffer_.get();
  size_ = size;
}

std::error_code read_file(const std::string& path, file_bytes& bytes) {
  bytes.release();
  errno = 0;
  const int fd = ::open(path.c_str(), open_flags);
  if (fd < 0) return last_error();
  const fd_closer closer{fd};
  // A regular file is read into a buffer of its size (plus one byte, to see
  // the end without another allocation); anything else into growing ones.
  std::size_t capacity = std::size_t{1} << 16;
  struct stat st {};
  if (fstat(fd, &st) == 0 && (st.st_mode & S_IFMT) == S_IFREG) {
#ifndef _WIN32
    // Mapping saves copying the file and faulting in fresh memory for it.
    if (st.st_size > 0) {
      void* map = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ,
                       MAP_PRIVATE | MAP_POPULATE, fd, 0);
      if (map != MAP_FAILED) {
        bytes.data_ = static_cast<const char*>(map);
        bytes.size_ = static_cast<std::size_t>(st.st_size);
        bytes.mapped_ = true;
        return {};
      }
    }
#endif
    capacity = static_cast<std::size_t>(st.st_size) + 1;
  }
  std::unique_ptr<char[]> data(new char[capacity]);
  std::size_t size = 0;
  for (;;) {
    if (size == capacity) {
      const std::size_t bigger = capacity * 2;
      std::unique_ptr<char[]> more(new char[bigger]);
      std::memcpy(more.get(), data.get(), size);
      data = std::move(more);
      capacity = bigger;
    }
    const std::size_t want =
        std::min<std::size_t>(capacity - size, std::size_t{1} << 30);
    errno = 0;
    const auto got = read(fd, data.get() + size, static_cast<unsigned>(want));
    if (got < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  bytes.buffer_ = std::move(data);
  bytes.data_ = bytes.buffer_.get();
  bytes.size_ = size;
  return {};
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace fdpreserve
