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

// The index of the slot that holds name, or of the empty slot where it
// would go; check gets what its slot holds beside its first bytes.
std::size_t name_table::slot_of(std::string_view name, std::uint64_t prefix,
                                std::uint32_t& check) const {
  const std::uint64_t h = hash(name, prefix);
  check = check_of(name.size(), h);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = h & mask;; i = (i + 1) & mask) {
    const slot& s = slots_[i];
    if (s.id == no_id) return i;
    if (s.prefix != prefix || s.check != check) continue;
    if (name.size() <= 8) return i;
    const entry& e = names_[s.id];
    if (e.size == name.size() &&
        std::memcmp(e.data + 8, name.data() + 8, name.size() - 8) == 0) {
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
  s = {prefix, count_, check};
  names_.push_back({name.data(), name.size()});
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
    // A name of up to 8 bytes is its slot's prefix and length: only a
    // longer one is read again (a miss in a large input).
    const std::uint64_t h = s.check <= 8 && hash_ == &default_hash
                                ? key_.short_bytes(s.prefix, s.check)
                                : hash(names_[s.id].view(), s.prefix);
    std::size_t i = h & mask;
    while (slots_[i].id != no_id) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

}  // namespace fdpreserve
