#include "hash.h"

#include <chrono>

namespace fdpreserve {

std::uint64_t run_seed() noexcept {
  return static_cast<std::uint64_t>(
      std::chrono::steady_clock::now().time_since_epoch().count());
}

keyed_hash::keyed_hash(std::uint64_t seed) noexcept {
  // Four key words spread from the seed by the splitmix64 sequence; none is
  // zero in practice, and a zero one would only make a factor known.
  std::uint64_t s = seed;
  for (std::uint64_t& k : key_) {
    std::uint64_t z = (s += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    k = z ^ (z >> 31);
  }
}

std::uint64_t keyed_hash::long_bytes(std::string_view s) const noexcept {
  const char* p = s.data();
  std::size_t n = s.size();
  std::uint64_t h = key_[0];
  while (n > 16) {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + 8, 8);
    h = fold(a ^ key_[1], b ^ h);
    p += 16;
    n -= 16;
  }
  // The last 1 to 16 bytes (none for the empty string), zero-padded; the
  // length in the final fold tells padding from bytes.
  const std::uint64_t a = load_up_to_8(p, n);
  const std::uint64_t b = n > 8 ? load_up_to_8(p + 8, n - 8) : 0;
  h = fold(a ^ key_[1], b ^ h);
  return finish(h, s.size());
}

std::uint64_t keyed_hash::ids(
    std::span<const std::uint32_t> ids) const noexcept {
  std::uint64_t h = key_[0];
  std::size_t i = 0;
  for (; i + 4 <= ids.size(); i += 4) {
    const std::uint64_t a = ids[i] | std::uint64_t{ids[i + 1]} << 32;
    const std::uint64_t b = ids[i + 2] | std::uint64_t{ids[i + 3]} << 32;
    h = fold(a ^ key_[1], b ^ h);
  }
  std::uint64_t tail[2] = {0, 0};
  for (std::size_t k = 0; i + k < ids.size(); ++k) {
    tail[k / 2] |= std::uint64_t{ids[i + k]} << (32 * (k % 2));
  }
  h = fold(tail[0] ^ key_[1], tail[1] ^ h);
  return finish(h, ids.size());
}

}  // namespace fdpreserve
