// Between platform.cc and the per-system files: whether the seam makes this
// call fail.
#ifndef FDPRESERVE_PLATFORM_SEAM_H_
#define FDPRESERVE_PLATFORM_SEAM_H_

#include <cerrno>

#include "platform.h"

namespace fdpreserve::sys {

// True (once) when a failure of c is due; error is then its errno, 0 for a
// short write, or minus a stale errno for a write that writes nothing.
bool injected(call c, int& error);

// Runs f until it does not fail with EINTR. A failure that the seam injects
// stands in for f's result, so it meets the same retry.
template <class F>
auto retrying(call c, F&& f) -> decltype(f()) {
  for (;;) {
    int error = 0;
    const auto result = injected(c, error) ? (errno = error, -1) : f();
    if (result < 0 && errno == EINTR) continue;
    return result;
  }
}

}  // namespace fdpreserve::sys

#endif  // FDPRESERVE_PLATFORM_SEAM_H_
