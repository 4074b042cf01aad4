#include "name_table.h"

#include <cstring>

#include "hash.h"

namespace fdpreserve {

name_table::name_table() : name_table(run_seed(), &default_hash) {}

name_table::name_table(std::uint64_t seed, name_hash hash_fn)
    : slots_(64, slot{0, no_id, 0}), seed_(seed), key_(seed), hash_(hash_fn) {}

std::uint64_t name_table::default_hash(std::string_view name,
                                       std::uint64_t seed) noexcept {
  return keyed_hash(seed).bytes(name);
}

// The default hash is called directly, so that it is inlined.

std::string_view name_table::long_name_in(const slot& s) const noexcept {
  std::size_t size = s.check & long_length;
  if (size == long_length) {
    size = std::lower_bound(long_lengths_.begin(), long_lengths_.end(),
                            std::pair<attr_id, std::size_t>{s.id, 0})
               ->second;
  }
  return {reinterpret_cast<const char*>(s.word), size};
}

// The index of the slot that holds name, or of the empty slot where it
// would go; check gets what its slot holds beside its word.
std::size_t name_table::slot_of(std::string_view name, std::uint64_t prefix,
                                std::uint32_t& check) const {
  const std::uint64_t h = hash(name, prefix);
  check = check_of(name.size(), h);
  const std::size_t mask = slots_.size() - 1;
  if (name.size() <= 8) {
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const slot& s = slots_[i];
      if (s.id == no_id || (s.word == prefix && s.check == check)) return i;
    }
  }
  for (std::size_t i = h & mask;; i = (i + 1) & mask) {
    const slot& s = slots_[i];
    if (s.id == no_id) return i;
    if (s.check != check) continue;
    const std::string_view held = long_name_in(s);
    if (held.size() == name.size() &&
        std::memcmp(held.data(), name.data(), name.size()) == 0) {
      return i;
    }
  }
}

attr_id name_table::intern(std::string_view name) {
  const std::uint64_t prefix = load_up_to_8(name.data(), name.size());
  std::uint32_t check = 0;
  slot& s = slots_[slot_of(name, prefix, check)];
  if (s.id != no_id) return s.id;
  check_count(count_);
  if (name.size() >= long_length)
    long_lengths_.emplace_back(count_, name.size());
  s = {name.size() <= 8 ? prefix : reinterpret_cast<std::uint64_t>(name.data()),
       count_, check};
  const attr_id id = count_++;
  if (4 * std::size_t{count_} > 3 * slots_.size()) grow();
  return id;
}

attr_id name_table::find(std::string_view name) const {
  std::uint32_t check = 0;
  return slots_[slot_of(name, load_up_to_8(name.data(), name.size()), check)]
      .id;
}

void name_table::grow() {
  std::vector<slot> old(2 * slots_.size(), slot{0, no_id, 0});
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const slot& s : old) {
    if (s.id == no_id) continue;
    // A name of up to 8 bytes is its slot's word and length: only a
    // longer one is read again (a miss in a large input).
    std::uint64_t h = 0;
    if ((s.check & long_mark) != 0) {
      const std::string_view name = long_name_in(s);
      h = hash(name, load_up_to_8(name.data(), name.size()));
    } else if (hash_ == &default_hash) {
      h = key_.short_bytes(s.word, s.check);
    } else {
      char bytes[8];
      for (std::size_t k = 0; k < 8; ++k) {
        bytes[k] = static_cast<char>(s.word >> (8 * k));
      }
      h = hash({bytes, s.check}, s.word);
    }
    std::size_t i = h & mask;
    while (slots_[i].id != no_id) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

}  // namespace fdpreserve
