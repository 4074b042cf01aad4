/*
 * Keeps the former content of a report while it is rewritten, and finds the copies that
 * interrupted runs left behind. keep() writes a locked copy headed by the sizes and hashes of the
 * former and the new content, and drop() removes it again. Later, find_cut_short_rewrites()
 * compares such copies with their reports, deletes those no longer needed and returns the rest,
 * which cut_short_message() turns into a command that restores the content.
 */
#include "recovery.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <utility>

#include "explain_writer.h"
#include "platform.h"

namespace fdpreserve {

namespace {

// The first line, of a fixed length so that it can be written last.
constexpr const char* header_format =
    "fdpreserve-rewrite %020" PRIu64 " %020" PRIu64 " %016" PRIx64
    " %020" PRIu64 " %016" PRIx64 "\n";
// The text and its space take 19 bytes, a decimal field 20 and a hexadecimal one 16, the most a
// 64-bit value can need: 116 in all. Change this together with header_format.
constexpr std::size_t header_size =
    19 + 20 + 1 + 20 + 1 + 16 + 1 + 20 + 1 + 16 + 1;

// Returns an empty string when the line does not come out at header_size, which keep() treats as a
// failure.
std::string header(std::uint64_t path_bytes, std::uint64_t former_size,
                   std::uint64_t former_hash, std::uint64_t new_size,
                   std::uint64_t new_hash) {
  char line[160];
  const int n = std::snprintf(line, sizeof line, header_format, path_bytes,
                              former_size, former_hash, new_size, new_hash);
  return std::string(line,
                     n == static_cast<int>(header_size) ? header_size : 0);
}

// Writes all of bytes to fd at offset.
bool write_all(int fd, std::string_view bytes, std::uint64_t offset) {
  // A write may take fewer bytes than asked, so the loop goes on with the remainder.
  while (!bytes.empty()) {
    const long n = sys::write_at(fd, bytes.data(), bytes.size(), offset);
    if (n <= 0) {
      // A write of nothing sets no errno, yet callers report the failure through it.
      if (n == 0) errno = ENOSPC;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

// Reads size bytes of fd from offset in pieces, handing each to piece;
// false when a read fails or ends early.
template <class Piece>
bool read_all(int fd, std::uint64_t offset, std::uint64_t size, Piece&& piece) {
  std::string chunk(std::min<std::uint64_t>(size, 1 << 16), '\0');
  // A size of 0 reads nothing and succeeds. The position handed to piece counts from offset, not
  // from the start of the file.
  for (std::uint64_t done = 0; done < size;) {
    const std::size_t want = std::min<std::uint64_t>(size - done, chunk.size());
    const long got = sys::read_at(fd, chunk.data(), want, offset + done);
    if (got <= 0) return false;
    if (!piece(std::string_view(chunk.data(), static_cast<std::size_t>(got)),
               done)) {
      return false;
    }
    done += static_cast<std::uint64_t>(got);
  }
  return true;
}

}  // namespace

// The state carries over between calls, so the result does not depend on how the bytes are cut
// into pieces.
void report_hash::add(std::string_view bytes) {
  for (const char c : bytes) {
    // Without the cast, a byte of 0x80 or more would be sign-extended where char is signed, and
    // the hash would differ between platforms.
    value_ ^= static_cast<unsigned char>(c);
    value_ *= 0x100000001b3u;
  }
}

// Has to succeed before the report is touched. new_size and new_hash describe the content about to
// be written, by which look_in() later recognises a finished rewrite. An earlier copy is closed
// but not removed.
std::error_code recovery_copy::keep(int fd, std::uint64_t size,
                                    const std::string& path,
                                    std::uint64_t new_size,
                                    std::uint64_t new_hash) {
  close();
  // A test can fail or kill this step's calls apart from the rewrite's.
  const sys::seam_as keeping(sys::call::keep);
  dir_ = sys::state_directory(true, !sys::in_memory_only(fd));
  if (dir_.empty()) return {ENOENT, std::generic_category()};
  sys::directory dir;
  if (dir.open(dir_) != 0) return sys::last_error();
  const int copy = dir.create_temp(name_, 0600);
  if (copy < 0) return sys::last_error();
  auto fail = [&] {
    // Taken first, as closing and removing may overwrite errno.
    const std::error_code ec = sys::last_error();
    sys::close(copy);
    dir.remove(name_.c_str());
    return ec;
  };
  // Stays locked while fd_ is open, so that look_in() in another run passes over this copy.
  if (sys::lock(copy) != 0) return fail();
  // The header last, once the bytes it describes are in.
  const std::string start = std::string(header_size, ' ') + path + "\n";
  // Blanks hold the header's place, so a copy cut short here fails the parse in look_in(). With a
  // path of 12 bytes the former content starts at 116 + 12 + 1 = 129.
  if (!write_all(copy, start, 0)) return fail();
  report_hash former;
  if (!read_all(fd, 0, size, [&](std::string_view piece, std::uint64_t at) {
        former.add(piece);
        return write_all(copy, piece, start.size() + at);
      })) {
    return fail();
  }
  const std::string line =
      header(path.size(), size, former.value(), new_size, new_hash);
  if (line.size() != header_size) errno = EINVAL;
  if (line.size() != header_size || !write_all(copy, line, 0) ||
      sys::sync(copy) != 0) {
    return fail();
  }
  dir.sync();
  // Set only now: after a failed keep() fd_ is still -1, and drop() does nothing.
  fd_ = copy;
  path_ = dir_ + "/" + name_;
  return {};
}

void recovery_copy::drop() {
  if (fd_ < 0) return;
  const sys::seam_as keeping(sys::call::keep);
  sys::directory dir;
  if (dir.open(dir_) == 0) {
    dir.remove(name_.c_str());
    dir.sync();
  }
  // Closed after the removal, so that the lock covers it.
  close();
}

// Leaves the file in place for a later look_in(); calling it twice does no harm.
void recovery_copy::close() {
  if (fd_ >= 0) sys::close(fd_);
  fd_ = -1;
}

// Looks at the copies in dir_path, as find_cut_short_rewrites says.
void look_in(const std::string& dir_path, std::vector<cut_short_rewrite>& out) {
  sys::directory dir;
  if (dir.open(dir_path) != 0) return;
  for (const std::string& name : sys::names_in(dir_path)) {
    if (name.rfind(".fdpreserve.", 0) != 0) continue;
    const int fd = dir.open_read(name);
    if (fd < 0) continue;
    // A run that holds it is rewriting its report now.
    if (sys::try_lock(fd) != 0) {
      sys::close(fd);
      continue;
    }
    std::string head(header_size, '\0');
    std::uint64_t path_bytes = 0, former_size = 0, former_hash = 0,
                  new_size = 0, new_hash = 0;
    sys::file_info st;
    const bool known = sys::info(fd, st) == 0;
    bool whole = false;  // the copy is complete
    std::string target;
    // Limiting path_bytes keeps a garbled header from causing a huge allocation below. The sizes
    // must add up exactly: a path of 12 bytes and 1000 bytes of content need a file of 1129.
    if (sys::read_at(fd, head.data(), head.size(), 0) ==
            static_cast<long>(head.size()) &&
        std::sscanf(head.c_str(),
                    "fdpreserve-rewrite %" SCNu64 " %" SCNu64 " %" SCNx64
                    " %" SCNu64 " %" SCNx64,
                    &path_bytes, &former_size, &former_hash, &new_size,
                    &new_hash) == 5 &&
        path_bytes < (1u << 16) && known &&
        st.size == header_size + path_bytes + 1 + former_size) {
      target.resize(path_bytes);
      whole = sys::read_at(fd, target.data(), target.size(), header_size) ==
              static_cast<long>(target.size());
    }
    const std::uint64_t offset = header_size + path_bytes + 1;
    sys::close(fd);
    if (!whole) {
      // Cut short before its header: the report was not touched yet. (One
      // just made, by a run that has not locked it yet, is left alone.)
      const auto age = std::chrono::system_clock::now().time_since_epoch() -
                       std::chrono::nanoseconds(st.modify_ns);
      if (!known || age > std::chrono::minutes(1)) {
        dir.remove(name.c_str());
      }
      continue;
    }
    const int report = sys::open_read(target.c_str());
    if (report >= 0) {
      sys::file_info now;
      report_hash h;
      const bool read = sys::info(report, now) == 0 &&
                        read_all(report, 0, now.size,
                                 [&](std::string_view piece, std::uint64_t) {
                                   h.add(piece);
                                   return true;
                                 });
      sys::close(report);
      // A report equal to the new content was finished, and one equal to the former content lost
      // nothing; either way the copy can go. A report that is anything else, or cannot be read,
      // keeps its copy and is listed.
      if (read && ((now.size == new_size && h.value() == new_hash) ||
                   (now.size == former_size && h.value() == former_hash))) {
        dir.remove(name.c_str());
        continue;
      }
    }
    std::string copy = dir_path;
    copy += '/';
    copy += name;
    out.push_back({std::move(copy), target, offset});
  }
}

std::vector<cut_short_rewrite> find_cut_short_rewrites() {
  std::vector<cut_short_rewrite> out;
  for (const std::string& dir_path : sys::state_directories()) {
    look_in(dir_path, out);
  }
  return out;
}

std::string cut_short_message(const cut_short_rewrite& rewrite) {
  // In single quotes, each quote closed, escaped and opened again.
  auto quoted = [](const std::string& path) {
    // For example, it's becomes 'it'\''s'.
    std::string out = "'";
    for (const char c : path)
      out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  };
  // tail counts bytes from 1, hence offset + 1: content at offset 129 is read with +130. The copy
  // is removed only if tail succeeds.
  return "fdpreserve: a rewrite of '" + shown_path(rewrite.target) +
         "' was cut short; its former content is kept in '" +
         shown_path(rewrite.copy) + "': put it back with\n  tail -c +" +
         std::to_string(rewrite.offset + 1) + " " + quoted(rewrite.copy) +
         " > " + quoted(rewrite.target) + " && rm " + quoted(rewrite.copy) +
         "\n";
}

}  // namespace fdpreserve
