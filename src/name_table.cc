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

// The hash of a name whose first up to 8 bytes are prefix.
std::uint64_t hash_bytes(std::string_view name, std::uint64_t prefix,
                         std::uint64_t seed) noexcept {
  std::uint64_t h = mix(seed ^ (name.size() * 0x9E3779B97F4A7C15u) ^ prefix);
  for (std::size_t i = 8; i < name.size(); i += 8) {
    h = mix(h ^ load_up_to_8(name.data() + i, name.size() - i));
  }
  return h ^ (h >> 29);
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

name_table::name_table(std::uint64_t seed, name_hash hash_fn)
    : slots_(64, slot{0, no_id}), seed_(seed | 1), hash_(hash_fn) {}

std::uint64_t name_table::default_hash(std::string_view name,
                                       std::uint64_t seed) noexcept {
  return hash_bytes(name, load_up_to_8(name.data(), name.size()), seed);
}

// The default hash is called directly, so that it is inlined.
inline std::uint64_t name_table::hash(std::string_view name,
                                      std::uint64_t prefix) const noexcept {
  return hash_ == &default_hash ? hash_bytes(name, prefix, seed_)
                                : hash_(name, seed_);
}

// The index of the slot that holds name, or of the empty slot where it
// would go; tag gets the high half of its hash.
std::size_t name_table::slot_of(std::string_view name, std::uint64_t prefix,
                                std::uint32_t& tag) const {
  const std::uint64_t h = hash(name, prefix);
  tag = static_cast<std::uint32_t>(h >> 32);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = h & mask;; i = (i + 1) & mask) {
    const slot& s = slots_[i];
    if (s.id == no_id) return i;
    if (s.tag != tag) continue;
    const entry& e = names_[s.id];
    if (e.prefix == prefix && e.size == name.size() &&
        (name.size() <= 8 ||
         std::memcmp(e.data + 8, name.data() + 8, name.size() - 8) == 0)) {
      return i;
    }
  }
}

attr_id name_table::intern(std::string_view name) {
  const std::uint64_t prefix = load_up_to_8(name.data(), name.size());
  std::uint32_t tag = 0;
  slot& s = slots_[slot_of(name, prefix, tag)];
  if (s.id != no_id) return s.id;
  check_count(count_);
  s = {tag, count_};
  names_.push_back({prefix, name.data(), name.size()});
  const attr_id id = count_++;
  if (2 * std::size_t{count_} > slots_.size()) grow();
  return id;
}

attr_id name_table::find(std::string_view name) const {
  std::uint32_t tag = 0;
  return slots_[slot_of(name, load_up_to_8(name.data(), name.size()), tag)].id;
}

void name_table::grow() {
  slots_.assign(2 * slots_.size(), slot{0, no_id});
  const std::size_t mask = slots_.size() - 1;
  for (attr_id id = 0; id < count_; ++id) {
    const std::uint64_t h = hash(names_[id].view(), names_[id].prefix);
    std::size_t i = h & mask;
    while (slots_[i].id != no_id) i = (i + 1) & mask;
    slots_[i] = {static_cast<std::uint32_t>(h >> 32), id};
  }
}

}  // namespace fdpreserve
