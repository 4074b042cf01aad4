#include "name_table.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "hash.h"

namespace fdpreserve {

name_table::name_table() : name_table(run_seed(), &default_hash) {}

name_table::name_table(std::uint64_t seed, name_hash hash_fn)
    : seed_(seed), key_(seed), hash_(hash_fn) {
  constexpr std::size_t first_size = 64;
  slots_.reset(static_cast<slot*>(std::malloc(first_size * sizeof(slot))));
  if (!slots_) throw std::bad_alloc();
  slot_count_ = first_size;
  std::fill(slots_.get(), slots_.get() + first_size, slot{0, no_id, 0});
}

std::uint64_t name_table::default_hash(std::string_view name,
                                       std::uint64_t seed) noexcept {
  return keyed_hash(seed).bytes(name);
}

// The default hash is called directly, so that it is inlined.

static_assert(sizeof(const char*) <= sizeof(std::uint64_t),
              "a slot's word holds where a long name is");

std::string_view name_table::long_name_in(const slot& s) const noexcept {
  std::size_t size = s.check & long_length;
  if (size == long_length) {
    size = std::lower_bound(long_lengths_.begin(), long_lengths_.end(),
                            std::pair<attr_id, std::size_t>{s.id, 0})
               ->second;
  }
  const char* data = nullptr;
  std::memcpy(&data, &s.word, sizeof data);
  return {data, size};
}

// The index of the slot that holds name, or of the empty slot where it
// would go; check gets what its slot holds beside its word.
std::size_t name_table::slot_of(std::string_view name, std::uint64_t prefix,
                                std::uint32_t& check) const {
  const std::uint64_t h = hash(name, prefix);
  check = check_of(name.size(), h);
  const std::size_t mask = slot_count_ - 1;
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
  std::uint64_t word = prefix;
  if (name.size() > 8) {
    const char* data = name.data();
    std::memcpy(&word, &data, sizeof data);
  }
  s = {word, count_, check};
  const attr_id id = count_++;
  if (4 * std::size_t{count_} > 3 * slot_count_) grow();
  return id;
}

attr_id name_table::find(std::string_view name) const {
  std::uint32_t check = 0;
  return slots_[slot_of(name, load_up_to_8(name.data(), name.size()), check)]
      .id;
}

// The hash of the name in a full slot. A name of up to 8 bytes is its
// slot's word and length: only a longer one is read again (a miss in a
// large input).
std::uint64_t name_table::home_of(const slot& s) const noexcept {
  if ((s.check & long_mark) != 0) {
    const std::string_view name = long_name_in(s);
    return hash(name, load_up_to_8(name.data(), name.size()));
  }
  if (hash_ == &default_hash) return key_.short_bytes(s.word, s.check);
  char bytes[8];
  for (std::size_t k = 0; k < 8; ++k) {
    bytes[k] = static_cast<char>(s.word >> (8 * k));
  }
  return hash({bytes, s.check}, s.word);
}

// Doubles the table in place. The old slots are walked once, from an empty
// one on, so that no run of full slots is entered in its middle; each name
// is taken out and placed again from its new home, never past a slot not
// walked yet (which the walk may empty later). A name whose home is in the
// old half lands at or before where it was, or, when its run wrapped, past
// the old half's end, where only placed names are. One whose home is in the
// new half lands there, where the names of the old half's slots from
// its old home on fit; when the walk has wrapped to the start, the slots
// before it are walked and its own is empty.
void name_table::grow() {
  const std::size_t old_count = slot_count_;
  const std::size_t count = 2 * old_count;
  slot* grown =
      static_cast<slot*>(std::realloc(slots_.get(), count * sizeof(slot)));
  if (grown == nullptr) throw std::bad_alloc();
  static_cast<void>(slots_.release());
  slots_.reset(grown);
  slot_count_ = count;
  slot* const s = slots_.get();
  std::fill(s + old_count, s + count, slot{0, no_id, 0});
  const std::size_t mask = count - 1;
  std::size_t empty = 0;
  while (s[empty].id != no_id) ++empty;  // the table is never full
  for (std::size_t k = 0; k < old_count; ++k) {
    slot& from = s[(empty + k) & (old_count - 1)];
    if (from.id == no_id) continue;
    const slot moved = from;
    from.id = no_id;
    std::size_t i = home_of(moved) & mask;
    while (s[i].id != no_id) i = (i + 1) & mask;
    s[i] = moved;
  }
}

}  // namespace fdpreserve
