#include "input_file.h"

#include <algorithm>
#include <cstring>

#include "platform.h"

namespace fdpreserve {

namespace {

struct fd_closer {
  int fd;
  ~fd_closer() { sys::close(fd); }
};

bool same_file(const std::string& a, const std::string& b) {
  sys::file_info ia;
  sys::file_info ib;
  return sys::info(a.c_str(), ia) == 0 && sys::info(b.c_str(), ib) == 0 &&
         ia.device == ib.device && ia.inode == ib.inode;
}

}  // namespace

void input_file::release() noexcept {
  if (mapped_) sys::unmap(data_, size_);
  buffer_.reset();
  data_ = nullptr;
  size_ = 0;
  mapped_ = false;
}

void input_file::detach() {
  if (!mapped_) return;
  std::unique_ptr<char[]> copy(new char[size_]);
  std::memcpy(copy.get(), data_, size_);
  const std::size_t size = size_;
  release();
  buffer_ = std::move(copy);
  data_ = buffer_.get();
  size_ = size;
}

std::error_code input_file::read(const std::string& path,
                                 const std::string& report_path) {
  release();
  const int fd = sys::open_read(path.c_str());
  if (fd < 0) return sys::last_error();
  const fd_closer closer{fd};
  sys::file_info st;
  std::size_t size_hint = 0;
  if (sys::info(fd, st) == 0 && st.regular) {
    // Mapping saves copying the file and faulting in fresh memory for it.
    if (st.size > 0) {
      if (const char* map = sys::map(fd, st.size)) {
        data_ = map;
        size_ = st.size;
        mapped_ = true;
        if (same_file(path, report_path)) detach();
        return {};
      }
    }
    size_hint = st.size;
  }
  return read_from(fd, size_hint);
}

std::error_code input_file::read_from(int fd, std::size_t size_hint) {
  // A regular file is read into a buffer of its size (plus one byte, to see
  // the end without another allocation); anything else into growing ones.
  std::size_t capacity = size_hint > 0 ? size_hint + 1 : std::size_t{1} << 16;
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
    const long got = sys::read(fd, data.get() + size,
                               std::min(capacity - size, std::size_t{1} << 30));
    if (got < 0) return sys::last_error();
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  buffer_ = std::move(data);
  data_ = buffer_.get();
  size_ = size;
  return {};
}

}  // namespace fdpreserve
