// The thresholds at which the analysis takes its shortcuts. They are sizes
// past which a list is "long" or a name "popular", chosen on the bench
// shapes; the verdict never depends on them. Tests lower them, so that
// small generated inputs take the same branches as large ones.
#ifndef FDPRESERVE_TUNING_H_
#define FDPRESERVE_TUNING_H_

#include <cstdint>

namespace fdpreserve {

struct tuning {
  // A name on more left sides than this makes its groups watched, not
  // counted; a name with more index entries is visited last.
  std::uint32_t popular_on_left = 32;
  // A name in more sub-schemas than this has them queued last.
  std::uint32_t popular_in_schemas = 32;
  // A sub-schema larger than this waits for its part to double.
  std::uint32_t large_schema = 16;
  // Index entries of a short closure (a step's first try, a slice).
  std::uint32_t short_closure = 64;
  // Rules and left-side names past which a leaf is not asked apart.
  std::uint32_t cheap_leaf = 64;
  // Index entries of a cone (cone.h) past which a closure decides.
  std::uint32_t cone = 256;
  // Names (step 2) or index entries (derivations) that a closure adds or
  // visits before its cone is asked (so that the cone costs at most about
  // what the closure has cost already).
  std::uint32_t cone_after = 64;
  // Past this many names the tables outgrow the caches, and the reader and
  // step 1 fetch what they will look up a few lookups ahead.
  std::uint32_t prefetch_names = 1u << 16;
};

// The process's thresholds: read by every analysis, changed only by tests
// (before they analyse, on one thread).
inline tuning& tuned() {
  static tuning t;
  return t;
}

}  // namespace fdpreserve

#endif  // FDPRESERVE_TUNING_H_
