#include "output_file.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>

#include "explain_writer.h"
#include "recovery.h"
#include "signals.h"

namespace fdpreserve {

namespace {

// Pieces go to the kernel in slices of this size: it copies a slice that is
// still in the processor's cache faster than one huge run.
constexpr std::size_t slice = std::size_t{1} << 17;

// As many links as Linux follows before it reports ELOOP.
constexpr int max_links = 40;

std::error_code error_of(int error) { return {error, std::generic_category()}; }

// Where the last part of path starts.
std::size_t name_start(const std::string& path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (sys::is_separator(path[i - 1])) return i;
  }
  return 0;
}

// Follows the symbolic links that path names, one hop at a time, so that a
// link stays a link and the file it points to is written. Stops early at a
// path that names one of this process's descriptors: its number goes to
// descriptor (else -1) and target is left as it was.
std::error_code resolve(std::string path, std::string& target,
                        int& descriptor) {
  for (int hops = 0; hops <= max_links; ++hops) {
    descriptor = sys::descriptor_named(path);
    if (descriptor >= 0) return {};
    sys::file_info st;
    std::string link;
    if (sys::link_info(path.c_str(), st) != 0 || !st.symlink ||
        !sys::read_link(path.c_str(), link) || link.empty()) {
      target = std::move(path);
      return {};
    }
    // The links are read here, to replace what they name and keep them;
    // whether one may be followed at all is the kernel's to say (a link
    // planted in a sticky world-writable directory).
    if (const int error = sys::may_follow(path.c_str())) return error_of(error);
    if (sys::is_separator(link.front()) || name_start(path) == 0) {
      path = std::move(link);
    } else {
      path.resize(name_start(path));
      path += link;
    }
  }
  return error_of(ELOOP);
}

// Hands the size bytes that read(data, n, offset) gives to piece(bytes,
// offset), a slice at a time. Returns the first error: a read that fails or
// ends early (EIO), or what piece returns.
template <class Read, class Piece>
std::error_code each_slice(std::uint64_t size, Read&& read, Piece&& piece) {
  std::string chunk(std::min<std::uint64_t>(size, slice), '\0');
  for (std::uint64_t done = 0; done < size;) {
    const std::size_t want = std::min<std::uint64_t>(size - done, slice);
    const long got = read(chunk.data(), want, done);
    if (got <= 0) return got == 0 ? error_of(EIO) : sys::last_error();
    if (const std::error_code ec =
            piece(std::string_view(chunk.data(), static_cast<std::size_t>(got)),
                  done)) {
      return ec;
    }
    done += static_cast<std::uint64_t>(got);
  }
  return {};
}

// Copies size bytes to fd from offset 0, taking them from read(data, size,
// offset).
template <class Read>
std::error_code copy_to(int fd, std::uint64_t size, Read&& read) {
  return each_slice(
      size, read,
      [&](std::string_view bytes, std::uint64_t at) -> std::error_code {
        for (std::size_t put = 0; put < bytes.size();) {
          const long n = sys::write_at(fd, bytes.data() + put,
                                       bytes.size() - put, at + put);
          if (n <= 0) return n == 0 ? error_of(ENOSPC) : sys::last_error();
          put += static_cast<std::size_t>(n);
        }
        return {};
      });
}

// A source for copy_to: the bytes in memory.
auto from_memory(std::string_view bytes) {
  return [bytes](char* data, std::size_t n, std::uint64_t offset) {
    std::copy_n(bytes.data() + offset, n, data);
    return static_cast<long>(n);
  };
}

// Rewrites the regular file open at fd with the size bytes that
// read(data, size, offset) gives, so that no failure the program can see
// loses the former content: the space is secured first, terminating signals
// wait while the bytes go in, and the former content is put back if a write
// still fails. Only the bytes that the rewrite overwrites or cuts are kept
// in memory: the former's first size bytes, and what lies past them when
// that is no more than the report itself (or 16 MiB). A longer rest stays
// on the disk until the new report is synced, and is cut only then; if the
// sync after that cut fails, the new report stays (it is complete, and the
// rest can no longer be put back) and *kept_new says so. Concurrent
// rewriters take turns.
template <class Read>
std::error_code rewrite_in_place(int fd, std::uint64_t size, Read&& read,
                                 bool* kept_new, bool* restored = nullptr) {
  if (sys::lock(fd) != 0) return sys::last_error();
  sys::file_info st;
  if (sys::info(fd, st) != 0) return sys::last_error();
  const std::uint64_t rest = st.size > size ? st.size - size : 0;
  const bool rest_in_memory =
      rest <= std::max<std::uint64_t>(size, std::uint64_t{16} << 20);
  std::string former(rest_in_memory ? st.size : std::min(st.size, size), '\0');
  for (std::uint64_t done = 0; done < former.size();) {
    const long got =
        sys::read_at(fd, former.data() + done, former.size() - done, done);
    if (got <= 0) return got == 0 ? error_of(EIO) : sys::last_error();
    done += static_cast<std::uint64_t>(got);
  }
  if (const int error = sys::allocate(fd, size)) {
    sys::file_info now;
    if (sys::info(fd, now) == 0 && now.size != st.size) {
      sys::truncate(fd, st.size);
    }
    return error_of(error);
  }
  const sys::signals_held held;
  std::error_code ec = copy_to(fd, size, read);
  // With the rest on the disk only, the new bytes are made durable before
  // it is cut.
  if (!ec && !rest_in_memory && sys::sync(fd) != 0) ec = sys::last_error();
  if (!ec && sys::truncate(fd, size) != 0) ec = sys::last_error();
  if (!ec && sys::sync(fd) != 0) {
    ec = sys::last_error();
    if (!rest_in_memory) {
      *kept_new = true;
      return ec;
    }
  }
  if (ec) {
    const bool back = !copy_to(fd, former.size(), from_memory(former)) &&
                      sys::truncate(fd, st.size) == 0 && sys::sync(fd) == 0;
    if (restored != nullptr) *restored = back;
  }
  return ec;
}

}  // namespace

output_file::output_file() = default;

output_file::~output_file() { discard(); }

std::error_code output_file::open_descriptor(int fd) {
  discard();
  left_behind_.clear();
  error_.clear();
  buffer_.clear();
  mode_ = mode::stream;
  fd_ = sys::duplicate(fd);
  if (fd_ < 0) return sys::last_error();
  buffer_.reserve(slice);
  return {};
}

std::error_code output_file::open(const std::string& path) {
  discard();
  left_behind_.clear();
  reason_.clear();
  kept_former_.clear();
  kept_new_ = false;
  error_.clear();
  buffer_.clear();
  int descriptor = -1;
  if (const std::error_code ec = resolve(path, target_, descriptor)) return ec;
  if (descriptor >= 0) return open_descriptor(descriptor);

  sys::file_info former;
  const bool exists = sys::info(target_.c_str(), former) == 0;
  if (!exists && errno != ENOENT) return sys::last_error();
  if (exists && former.directory) return error_of(EISDIR);
  buffer_.reserve(slice);
  if (exists && !former.regular) {
    mode_ = mode::stream;
    fd_ = sys::open_write(target_.c_str());
    return fd_ < 0 ? sys::last_error() : std::error_code();
  }

  const std::size_t start = name_start(target_);
  dir_ = std::make_unique<sys::directory>();
  if (dir_->open(start == 0 ? "." : target_.substr(0, start)) != 0) {
    return sys::last_error();
  }
  {
    const sys::signals_held held;
    // A new report gets the mode a shell's > would give it: the umask, or
    // the directory's default access control list, applies to 0666. One
    // that replaces another starts as the owner's only, then gets the
    // former's mode, owner and extended attributes.
    fd_ = dir_->create_temp(temp_, exists ? 0600 : 0666);
    if (fd_ >= 0) remove_on_signal(dir_.get(), temp_);
  }
  if (fd_ >= 0) {
    mode_ = mode::replace;
    if (exists) {
      sys::set_mode_and_owner(fd_, former.mode, former.owner, former.group,
                              true);
      // Without the former's access control list, the new report could
      // be read by someone the former denied: then no new report.
      if (const int error = sys::copy_attributes(target_.c_str(), fd_)) {
        discard();
        return error_of(error);
      }
    }
    return {};
  }
  temp_.clear();
  const std::error_code refused = sys::last_error();
  if (!exists) return refused;
  // The directory refuses a temporary file: the file itself is rewritten
  // once the whole report is known, if a copy of it can be kept (said now,
  // before the run's work).
  mode_ = mode::rewrite;
  fd_ = sys::open_update(target_.c_str());
  if (fd_ < 0) return sys::last_error();
  if (sys::state_directory(true, !sys::in_memory_only(fd_)).empty()) {
    discard();
    return no_copy({}, error_of(ENOENT));
  }
  return {};
}

std::error_code output_file::no_copy(const std::string& dir,
                                     std::error_code ec) {
  reason_ =
      "it cannot be replaced, and the rewrite in place that is left needs a "
      "copy of its former content";
  if (dir.empty()) {
    reason_ +=
        " in a state directory on a disk, and none can be had (set "
        "XDG_STATE_HOME to a writable directory of yours)";
  } else {
    reason_ +=
        ", which cannot be kept in '" + shown_path(dir) + "': " + ec.message();
  }
  return ec;
}

void output_file::write_through(const char* data, std::size_t size) {
  while (!error_ && size > 0) {
    const long done = sys::write(fd_, data, std::min(size, slice));
    if (done <= 0) {
      // Nothing written and no error: errno is not the reason, and a
      // device that takes no more bytes is full (as the coreutils say).
      error_ = done == 0 ? error_of(ENOSPC) : sys::last_error();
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
  if (mode_ == mode::rewrite || buffer_.size() + bytes.size() <= slice) {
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

// A copy of the former content first, so that a crash in the middle of the
// rewrite loses nothing (the next run says how to put it back); without
// one, no rewrite. An empty former report gets one too: a new report cut
// short over it is no report either.
template <class Read>
std::error_code output_file::rewrite_keeping_a_copy(int fd, std::uint64_t size,
                                                    Read&& read) {
  recovery_copy copy;
  sys::file_info st;
  if (sys::lock(fd) != 0 || sys::info(fd, st) != 0) return sys::last_error();
  // Where overwriting takes new space that cannot be secured, there must be
  // room for the new bytes and as many again for putting the former back.
  if (sys::copies_on_write(fd)) {
    const std::uint64_t free = sys::free_space(fd);
    if (free / 2 < size) {
      reason_ =
          "it cannot be replaced, and the rewrite in place that is left "
          "needs, on a copy-on-write file system, twice the new report's " +
          std::to_string(size) + " bytes free, and " + std::to_string(free) +
          " are";
      return error_of(ENOSPC);
    }
  }
  report_hash fresh;
  if (const std::error_code ec =
          each_slice(size, read, [&](std::string_view bytes, std::uint64_t) {
            fresh.add(bytes);
            return std::error_code();
          })) {
    return ec;
  }
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(target_, ec);
  if (ec) return ec;
  if ((ec = copy.keep(fd, st.size, absolute.string(), size, fresh.value()))) {
    return no_copy(copy.directory(), ec);
  }
  bool restored = true;
  ec = rewrite_in_place(fd, size, read, &kept_new_, &restored);
  if (!ec || (restored && !kept_new_)) {
    copy.drop();
  } else {
    kept_former_ = copy.path();
  }
  return ec;
}

std::error_code output_file::commit() {
  if (fd_ < 0) return error_ ? error_ : error_of(EBADF);
  // From the moment the new report may be in place, a signal waits: the
  // run that put it there ends as a success.
  if (mode_ != mode::stream) sys::hold_signals();
  if (mode_ == mode::rewrite && !error_) {
    error_ = rewrite_keeping_a_copy(fd_, buffer_.size(), from_memory(buffer_));
  }
  if (mode_ != mode::rewrite) flush();
  if (mode_ == mode::replace && !error_ && sys::sync(fd_) != 0) {
    error_ = sys::last_error();
  }
  const int closed = sys::close(fd_);
  fd_ = -1;
  if (closed != 0 && !error_) error_ = sys::last_error();
  if (mode_ == mode::replace && !error_) put_in_place();
  discard();
  if (error_) sys::let_signals_through();
  return error_;
}

// After a crash the directory shows either the former report or the complete
// new one, whose bytes were synced before the rename.
void output_file::put_in_place() {
  const std::string name = target_.substr(name_start(target_));
  if (dir_->rename(temp_, name) == 0) {
    remove_on_signal(nullptr, {});
    temp_.clear();
    dir_->sync();
    return;
  }
  error_ = sys::last_error();
  if (error_ != std::errc::device_or_resource_busy &&
      error_ != std::errc::cross_device_link &&
      error_ != std::errc::operation_not_permitted) {
    return;
  }
  // A file mounted on its own cannot be replaced, nor one of another user's
  // in a sticky directory (as /tmp is): it is rewritten from the temporary
  // file, as a shell's > would write it.
  const int source = dir_->open_read(temp_);
  const int target = sys::open_update(target_.c_str());
  sys::file_info st;
  if (source >= 0 && target >= 0 && sys::info(source, st) == 0) {
    error_ = rewrite_keeping_a_copy(
        target, st.size, [&](char* data, std::size_t n, std::uint64_t offset) {
          return sys::read_at(source, data, n, offset);
        });
  }
  if (source >= 0) sys::close(source);
  if (target >= 0 && sys::close(target) != 0 && !error_) {
    error_ = sys::last_error();
  }
}

void output_file::discard() {
  if (fd_ >= 0) {
    sys::close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    if (dir_->remove(temp_.c_str()) != 0 && errno != ENOENT) {
      left_behind_ = target_.substr(0, name_start(target_)) + temp_;
    }
    remove_on_signal(nullptr, {});
    temp_.clear();
  }
}

bool output_file::streams_into(const sys::file_info& file) const {
  sys::file_info info;
  return mode_ == mode::stream && fd_ >= 0 && sys::info(fd_, info) == 0 &&
         info.regular && info.device == file.device && info.inode == file.inode;
}

bool output_file::streams_with(int fd) const {
  sys::file_info mine, theirs;
  return mode_ == mode::stream && fd_ >= 0 && sys::info(fd_, mine) == 0 &&
         sys::info(fd, theirs) == 0 && mine.device == theirs.device &&
         mine.inode == theirs.inode;
}

}  // namespace fdpreserve
