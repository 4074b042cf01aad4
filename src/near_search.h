// Binary search started from a guess, for sorted arrays whose values grow
// about evenly with their positions.
#ifndef FDPRESERVE_NEAR_SEARCH_H_
#define FDPRESERVE_NEAR_SEARCH_H_

#include <algorithm>
#include <iterator>

namespace fdpreserve {

// The first position in [first, last) where pred is false, pred being true
// on a prefix (as std::partition_point), found by steps that double outward
// from guess (in [first, last]): O(log of the distance from guess to the
// answer), so a good guess costs a few neighbouring reads instead of a
// search through the whole array, each step a likely cache miss.
template <class It, class Pred>
It partition_point_near(It first, It last, It guess, Pred pred) {
  typename std::iterator_traits<It>::difference_type step = 1;
  if (guess != last && pred(*guess)) {
    It lo = std::next(guess);  // pred holds before lo
    for (;;) {
      if (last - lo <= step) return std::partition_point(lo, last, pred);
      const It probe = lo + (step - 1);
      if (!pred(*probe)) return std::partition_point(lo, probe, pred);
      lo = std::next(probe);
      step *= 2;
    }
  }
  It hi = guess;  // pred fails at hi, or hi is last
  for (;;) {
    if (hi - first <= step) return std::partition_point(first, hi, pred);
    const It probe = hi - step;
    if (pred(*probe)) return std::partition_point(std::next(probe), hi, pred);
    hi = probe;
    step *= 2;
  }
}

// Where value v of [0, of) would stand in an array of size n whose values
// grow evenly, as an index in [0, n] (a guess: in floating point, which
// cannot overflow).
inline std::size_t even_guess(std::size_t v, std::size_t of, std::size_t n) {
  if (of == 0 || v >= of) return n;
  const double at =
      static_cast<double>(v) / static_cast<double>(of) * static_cast<double>(n);
  return std::min(n, static_cast<std::size_t>(at));
}

}  // namespace fdpreserve

#endif  // FDPRESERVE_NEAR_SEARCH_H_
