// Values grouped by a small key, stored back to back.
#ifndef FDPRESERVE_BUCKETS_H_
#define FDPRESERVE_BUCKETS_H_

#include <cstdint>
#include <span>
#include <vector>

#include "ids.h"

namespace fdpreserve {

// The values of key k are items[begin[k]] .. items[begin[k + 1]] - 1, in the
// order they were given. Built by a counting sort: O(keys + values) time,
// 4 bytes per key plus the values.
template <class T>
struct buckets {
  std::vector<std::uint32_t> begin{0};
  std::vector<T> items;

  std::size_t keys() const noexcept { return begin.size() - 1; }
  std::span<const T> operator[](std::size_t k) const noexcept {
    return {items.data() + begin[k], items.data() + begin[k + 1]};
  }
};

// Groups values by key (below keys). for_each(emit) must call emit(key,
// value) for every value, the same ones in the same order each time: it is
// called twice, once to count and once to place. Throws too_large when the
// values cannot be counted in 32 bits.
template <class T, class ForEach>
buckets<T> make_buckets(std::size_t keys, ForEach&& for_each) {
  buckets<T> b;
  b.begin.assign(keys + 1, 0);
  std::size_t total = 0;
  for_each([&](std::size_t key, const T&) {
    ++b.begin[key + 1];
    ++total;
  });
  check_count(total);
  // begin[k + 1] starts at key k's start and serves as its cursor while
  // the values are placed, ending at k's end, the start of k + 1: so no
  // copy of begin is needed.
  std::uint32_t start = 0;
  for (std::size_t k = 0; k < keys; ++k) {
    const std::uint32_t count = b.begin[k + 1];
    b.begin[k + 1] = start;
    start += count;
  }
  b.items.resize(total);
  for_each([&](std::size_t key, const T& value) {
    b.items[b.begin[key + 1]++] = value;
  });
  return b;
}

}  // namespace fdpreserve

#endif  // FDPRESERVE_BUCKETS_H_
