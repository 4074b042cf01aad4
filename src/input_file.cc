#include "input_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

namespace fdpreserve {

namespace {

struct file_closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

std::error_code read_file(const std::string& path, std::string& data) {
  errno = 0;
  const std::unique_ptr<std::FILE, file_closer> f(std::fopen(path.c_str(), "rb"));
  if (!f) return last_error();
  // A regular file is read in one go; anything else in growing chunks.
  std::size_t chunk = std::size_t{1} << 20;
  struct stat st {};
  if (fstat(fileno(f.get()), &st) == 0 && S_ISREG(st.st_mode)) {
    chunk = static_cast<std::size_t>(st.st_size) + 1;
  }
  data.clear();
  for (;;) {
    const std::size_t have = data.size();
    data.resize(have + chunk);
    errno = 0;
    const std::size_t got = std::fread(data.data() + have, 1, chunk, f.get());
    data.resize(have + got);
    if (got < chunk) {
      if (std::ferror(f.get())) return errno != 0 ? last_error() : std::make_error_code(std::errc::io_error);
      return {};
    }
    chunk = std::max(chunk, data.size());
  }
}

}  // namespace fdpreserve
