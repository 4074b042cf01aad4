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

name_table::name_table() : name_table(run_seed(), &default_hash) {}

name_table::name_table(std::uint64_t seed, name_hash hash)
    : slots_(64, slot{0, no_id}), seed_(seed | 1), hash_(hash) {}

std::uint64_t name_table::default_hash(std::string_view name,
                                       std::uint64_t seed) noexcept {
  std::uint64_t h = mix(seed ^ (name.size() * 0x9E3779B97F4A7C15u));
  for (std::size_t i = 0; i < name.size(); i += 8) {
    h = mix(h ^ load_up_to_8(name.data() + i, name.size() - i));
  }
  return h ^ (h >> 29);
}

attr_id name_table::intern(std::string_view name) {
  check_count(name.size());
  const std::uint64_t h = hash_(name, seed_);
  const auto tag = static_cast<std::uint32_t>(h >> 32);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = h & mask;; i = (i + 1) & mask) {
    slot& s = slots_[i];
    if (s.id == no_id) {
      check_count(count_);
      s = {tag, count_};
      names_.push_back(name);
      const attr_id id = count_++;
      if (2 * std::size_t{count_} > slots_.size()) grow();
      return id;
    }
    if (s.tag == tag && names_[s.id] == name) return s.id;
  }
}

void name_table::grow() {
  slots_.assign(2 * slots_.size(), slot{0, no_id});
  const std::size_t mask = slots_.size() - 1;
  for (attr_id id = 0; id < count_; ++id) {
    const std::uint64_t h = hash_(names_[id], seed_);
    std::size_t i = h & mask;
    while (slots_[i].id != no_id) i = (i + 1) & mask;
    slots_[i] = {static_cast<std::uint32_t>(h >> 32), id};
  }
}

}  // namespace fdpreserve
