#include "output_file.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform.h"
#include "signals.h"

namespace fdpreserve {

namespace {

// Pieces go to the kernel in slices of this size: it copies a slice that is
// still in the processor's cache faster than one huge run.
constexpr std::size_t slice = std::size_t{1} << 17;

// Where the last part of path starts.
std::size_t name_start(const std::string& path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (sys::is_separator(path[i - 1])) return i;
  }
  return 0;
}

// The file that path names once symbolic links are followed, so that a link
// stays a link and the file it points to is replaced.
std::string follow_links(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    sys::file_info st;
    std::string target;
    if (sys::link_info(path.c_str(), st) != 0 || !st.symlink ||
        !sys::read_link(path.c_str(), target) || target.empty()) {
      return path;
    }
    if (sys::is_separator(target.front()) || name_start(path) == 0) {
      path = target;
    } else {
      path.resize(name_start(path));
      path += target;
    }
  }
  return path;  // a loop: opening it reports the error
}

// Creates the temporary file beside the file that target names, with its
// permissions (or the default ones for a new file). Returns -1 when target is
// not a regular file or the directory refuses the temporary file.
int make_temp(std::string& target, std::string& temp) {
  target = follow_links(target);
  sys::file_info st;
  const bool exists = sys::info(target.c_str(), st) == 0;
  if (exists && !st.regular) return -1;
  const std::size_t start = name_start(target);
  temp = target.substr(0, start) + "." + target.substr(start) + ".XXXXXX";
  const sys::signals_held held;
  const int fd = sys::create_temp(temp);
  if (fd < 0) return -1;
  remove_on_signal(temp);
  if (exists) {
    sys::set_mode_and_owner(fd, st.mode, st.owner, st.group, true);
  } else {
    sys::set_mode_and_owner(fd, 0666 & ~sys::current_umask(), 0, 0, false);
  }
  return fd;
}

}  // namespace

output_file::~output_file() { discard(); }

std::error_code output_file::open(const std::string& path) {
  discard();
  error_.clear();
  target_ = path;
  std::string temp;
  fd_ = make_temp(target_, temp);
  if (fd_ >= 0) {
    temp_ = temp;
  } else {
    fd_ = sys::open_write(path.c_str(), true);
    if (fd_ < 0) return sys::last_error();
  }
  buffer_.reserve(slice);
  return {};
}

void output_file::write_through(const char* data, std::size_t size) {
  while (!error_ && size > 0) {
    const long done = sys::write(fd_, data, std::min(size, slice));
    if (done <= 0) {
      error_ = sys::last_error();
      return;
    }
    data += done;
    size -= static_cast<std::size_t>(done);
  }
}

void output_file::flush() {
  write_through(buffer_.data(), buffer_.size());
  buffer_.clear();
}

void output_file::write(std::string_view bytes) {
  if (error_ || fd_ < 0) return;
  if (buffer_.size() + bytes.size() <= slice) {
    buffer_ += bytes;
    return;
  }
  flush();
  if (bytes.size() < slice) {
    buffer_ += bytes;
  } else {
    write_through(bytes.data(), bytes.size());
  }
}

std::error_code output_file::commit() {
  if (fd_ < 0) {
    return error_ ? error_
                  : std::make_error_code(std::errc::bad_file_descriptor);
  }
  flush();
  if (!temp_.empty() && !error_ && sys::sync(fd_) != 0) {
    error_ = sys::last_error();
  }
  const int closed = sys::close(fd_);
  fd_ = -1;
  if (closed != 0 && !error_) error_ = sys::last_error();
  if (!error_ && !temp_.empty()) {
    // After a crash the directory shows either the former report or the
    // complete new one, whose bytes were synced before the rename.
    if (sys::rename(temp_.c_str(), target_.c_str()) != 0) {
      error_ = sys::last_error();
    } else {
      remove_on_signal({});
      temp_.clear();
    }
  }
  if (error_) discard();
  return error_;
}

void output_file::discard() {
  if (fd_ >= 0) {
    sys::close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    sys::remove(temp_.c_str());
    remove_on_signal({});
    temp_.clear();
  }
}

}  // namespace fdpreserve
