// Keyed hashes of byte strings and of id lists, and the per-run seed that
// keys them.
#ifndef FDPRESERVE_HASH_H_
#define FDPRESERVE_HASH_H_

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace fdpreserve {

// A seed that differs from run to run, so that no input file can be built
// to collide in the tables of every run.
std::uint64_t run_seed() noexcept;

// Up to 8 bytes from p, zero-padded: a short name in one word.
inline std::uint64_t load_up_to_8(const char* p, std::size_t n) noexcept {
  std::uint64_t v = 0;
  if (n >= 8) {
    std::memcpy(&v, p, 8);
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      v |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
    }
  }
  return v;
}

// The hashes of names and of sets of ids under one secret key. Each 16-byte
// block goes through a full 64 x 64 -> 128-bit multiply of its two halves,
// each xored with key material, folded to 64 bits: a change in the input
// changes an unknown factor, so no input difference leads to a known
// difference of the state, whatever the key (a multiply by a known odd
// constant followed by a shift, as before, lets the top bit's change pass
// through unchanged and be cancelled by the next block). O(length).
class keyed_hash {
 public:
  explicit keyed_hash(std::uint64_t seed) noexcept;

  // The hash of the bytes of s (their length included, so "A" and "A\0"
  // differ). first8 must be load_up_to_8(s.data(), s.size()), which a
  // caller that has it already passes on.
  std::uint64_t bytes(std::string_view s) const noexcept {
    return bytes(s, load_up_to_8(s.data(), s.size()));
  }
  std::uint64_t bytes(std::string_view s, std::uint64_t first8) const noexcept {
    return s.size() <= 8 ? short_bytes(first8, s.size()) : long_bytes(s);
  }
  // bytes() of a string of up to 8 bytes, from those bytes (zero-padded)
  // and its length alone. Most names: one multiply of the bytes by a secret
  // that the length changes too.
  std::uint64_t short_bytes(std::uint64_t first8,
                            std::size_t size) const noexcept {
    return fold(first8 ^ key_[1], key_[0] ^ (size * key_[3]));
  }
  // The hash of a list of ids, in order.
  std::uint64_t ids(std::span<const std::uint32_t> ids) const noexcept;
  // The hash of a set of distinct ids, in any order: a sum of one secret
  // product per id, so that no sort is needed.
  std::uint64_t id_set(std::span<const std::uint32_t> ids) const noexcept {
    return id_set_of_sum(id_set_sum(ids), ids.size());
  }
  // The sum that id_set() finishes: the sums of disjoint sets add up to
  // their union's, so a set grown from another is hashed by what it adds.
  std::uint64_t id_set_sum(std::span<const std::uint32_t> ids) const noexcept {
    std::uint64_t h = 0;
    for (std::uint32_t a : ids) h += fold(a ^ key_[2], key_[1]);
    return h;
  }
  std::uint64_t id_set_of_sum(std::uint64_t sum,
                              std::size_t size) const noexcept {
    return finish(sum, size);
  }

 private:
  // GCC and Clang have the 128-bit type on every 64-bit target and on
  // WebAssembly; __extension__ tells -Wpedantic that it is meant.
  __extension__ using wide = unsigned __int128;
  static std::uint64_t fold(std::uint64_t a, std::uint64_t b) noexcept {
    const wide p = static_cast<wide>(a) * b;
    return static_cast<std::uint64_t>(p) ^ static_cast<std::uint64_t>(p >> 64);
  }
  std::uint64_t long_bytes(std::string_view s) const noexcept;
  std::uint64_t finish(std::uint64_t h, std::uint64_t length) const noexcept {
    return fold(h ^ key_[2], length ^ key_[3]);
  }

  std::uint64_t key_[4];
};

// The hasher of unordered containers of names: keyed_hash::bytes under the
// run's seed, so that names built to collide under a fixed hash (the
// standard library's) cost no more than others.
struct name_hash {
  keyed_hash key{run_seed()};
  std::size_t operator()(std::string_view s) const noexcept {
    return static_cast<std::size_t>(key.bytes(s));
  }
};

}  // namespace fdpreserve

#endif  // FDPRESERVE_HASH_H_
