// Between platform.cc and the per-system files: whether the seam makes this
// call fail.
#ifndef FDPRESERVE_PLATFORM_SEAM_H_
#define FDPRESERVE_PLATFORM_SEAM_H_

#include "platform.h"

namespace fdpreserve::sys {

// True (once) when a failure of c is due; error is then its errno, or 0 for a
// short write.
bool injected(call c, int& error);

}  // namespace fdpreserve::sys

#endif  // FDPRESERVE_PLATFORM_SEAM_H_
