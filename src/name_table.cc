#include "name_table.h"

#include <chrono>
#include <cstring>

#include "interned_input.h"

namespace fdpreserve {

namespace {

// Up to 8 bytes from p, zero-padded, without a call to memcpy for short runs.
std::uint64_t load_up_to_8(const char* p, std::size_t n) noexcept {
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

std::uint64_t mix(std::uint64_t h) noexcept {
  h *= 0xBF58476D1CE4E5B9u;
  return h ^ (h >> 31);
}

std::uint64_t run_seed() {
  return static_cast<std::uint64_t>(
      std::chrono::steady_clock::now().time_since_epoch().count());
}

void check_count(std::size_t n) {
  if (n >= no_id) throw too_large();
}

}  // namespace

name_table::name_table() : name_table(run_seed()) {}

name_table::name_table(std::uint64_t seed)
    : slots_(64, slot{0, nullptr, 0, no_id}), seed_(seed | 1) {}

std::uint64_t name_table::prefix_of(std::string_view name) noexcept {
  return load_up_to_8(name.data(), name.size());
}

std::uint64_t name_table::hash(std::string_view name,
                               std::uint64_t prefix) const noexcept {
  std::uint64_t h = mix(seed_ ^ (name.size() * 0x9E3779B97F4A7C15u) ^ prefix);
  for (std::size_t i = 8; i < name.size(); i += 8) {
    h = mix(h ^ load_up_to_8(name.data() + i, name.size() - i));
  }
  return h ^ (h >> 29);
}

attr_id name_table::intern(std::string_view name) {
  check_count(name.size());
  const std::uint64_t prefix = prefix_of(name);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash(name, prefix) & mask;; i = (i + 1) & mask) {
    slot& s = slots_[i];
    if (s.id == no_id) {
      check_count(count_);
      s = {prefix, name.data(), static_cast<std::uint32_t>(name.size()),
           count_};
      const attr_id id = count_++;
      if (2 * std::size_t{count_} > slots_.size()) grow();
      return id;
    }
    if (s.prefix == prefix && s.size == name.size() &&
        (name.size() <= 8 ||
         std::memcmp(s.data + 8, name.data() + 8, name.size() - 8) == 0)) {
      return s.id;
    }
  }
}

void name_table::grow() {
  std::vector<slot> old(2 * slots_.size(), slot{0, nullptr, 0, no_id});
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const slot& s : old) {
    if (s.id == no_id) continue;
    std::size_t i = hash({s.data, s.size}, s.prefix) & mask;
    while (slots_[i].id != no_id) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

}  // namespace fdpreserve
