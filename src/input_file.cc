#include "input_file.h"

#include <algorithm>
#include <cstring>

#include "platform.h"

namespace fdpreserve {

namespace {

// Up to this size a regular file is read into the process's own memory
// (as fast as a mapping at such sizes), so that nothing another process
// does to the file, through a shared mapping too, can change the bytes
// under the run; above it, mapping saves a copy of the whole file (a third
// of the run's time on an input of 200 MB of comments).
constexpr std::uint64_t map_at_least = std::uint64_t{1} << 20;

bool same_file(const sys::file_info& a, const std::string& b) {
  sys::file_info ib;
  return sys::info(b.c_str(), ib) == 0 && a.device == ib.device &&
         a.inode == ib.inode;
}

}  // namespace

void input_file::release() noexcept {
  if (mapped_) sys::unmap(data_, size_);
  if (fd_ >= 0) sys::close(fd_);
  fd_ = -1;
  regular_ = false;
  torn_ = false;
  copied_ = false;
  buffer_.reset();
  data_ = nullptr;
  size_ = 0;
  mapped_ = false;
}

void input_file::detach() {
  if (!mapped_) return;
  std::unique_ptr<char[]> copy(new char[size_]);
  std::memcpy(copy.get(), data_, size_);
  sys::unmap(data_, size_);
  mapped_ = false;
  buffer_ = std::move(copy);
  data_ = buffer_.get();
}

std::error_code input_file::read(const std::string& path,
                                 const std::string& report_path) {
  release();
  fd_ = sys::open_read(path.c_str());
  if (fd_ < 0) return sys::last_error();
  return read_open(report_path, true);
}

std::error_code input_file::read_descriptor(int fd,
                                            const std::string& report_path) {
  release();
  fd_ = sys::duplicate(fd);
  if (fd_ < 0) return sys::last_error();
  return read_open(report_path, false);
}

std::error_code input_file::read_open(const std::string& report_path,
                                      bool from_start) {
  regular_ = sys::info(fd_, opened_) == 0 && opened_.regular;
  // A descriptor may stand anywhere in its file: it is read, not mapped.
  // Only a file that the kernel says no process has open for writing is
  // mapped: one that may be (through a shared writable mapping too, whose
  // writes need not touch the modification time; or another user's, of
  // which the kernel does not say) is read whatever its size, as its bytes
  // could change under a mapping unseen. A writer that opens it later
  // touches the modification time with its first write to each page, but
  // not on a file system in memory only (tmpfs), whose files are read too.
  if (regular_ && from_start && opened_.size > map_at_least &&
      sys::no_writers(fd_) && !sys::in_memory_only(fd_)) {
    // Mapping saves copying the file and faulting in fresh memory for it.
    if (const char* map = sys::map(fd_, opened_.size)) {
      data_ = map;
      size_ = opened_.size;
      mapped_ = true;
      if (same_file(opened_, report_path)) detach();
      return {};
    }
  }
  if (!regular_) return read_from(0);
  // Read whole into memory of its own: what happens to the file from here
  // on is not in the bytes; a change while they were read is.
  const std::error_code ec = read_from(opened_.size);
  if (!ec) settle_copy();
  return ec;
}

bool input_file::unchanged() const {
  if (!regular_) return true;
  // A copy taken whole: what happens to the file afterwards is not in it.
  if (copied_) return !torn_;
  // Not the change time: links, modes and renames over the path change it
  // and leave the bytes alone.
  sys::file_info now;
  return sys::info(fd_, now) == 0 && now.size == opened_.size &&
         now.modify_ns == opened_.modify_ns;
}

void input_file::make_private() {
  if (!mapped_) return;
  detach();
  settle_copy();
}

void input_file::settle_copy() {
  torn_ = !unchanged();
  copied_ = true;
}

std::error_code input_file::read_from(std::size_t size_hint) {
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
    const long got = sys::read(fd_, data.get() + size,
                               std::min(capacity - size, std::size_t{1} << 30));
    if (got < 0) {
      const std::error_code ec = sys::last_error();
      release();
      return ec;
    }
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  buffer_ = std::move(data);
  data_ = buffer_.get();
  size_ = size;
  return {};
}

}  // namespace fdpreserve
