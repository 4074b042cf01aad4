#include "name_table.h"

#include <cstring>

#include "hash.h"

namespace fdpreserve {

name_table::name_table() : name_table(run_seed(), &default_hash) {}

name_table::name_table(std::uint64_t seed, name_hash hash_fn)
    : slots_(64, slot{0, no_id}), seed_(seed), key_(seed), hash_(hash_fn) {}

std::uint64_t name_table::default_hash(std::string_view name,
                                       std::uint64_t seed) noexcept {
  return keyed_hash(seed).bytes(name);
}

// The default hash is called directly, so that it is inlined.
inline std::uint64_t name_table::hash(std::string_view name,
                                      std::uint64_t prefix) const noexcept {
  return hash_ == &default_hash ? key_.bytes(name, prefix) : hash_(name, seed_);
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
