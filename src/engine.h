// The preservation test on interned input.
#ifndef FDPRESERVE_ENGINE_H_
#define FDPRESERVE_ENGINE_H_

#include "problem.h"

namespace fdpreserve {

// True when the sub-schemas of p preserve every dependency of p: the same
// verdict as growing each left side sub-schema by sub-schema through closures
// under the whole dependency list, but computed without repeating work.
// Takes p by value because it reorders the lists in place.
bool preserves(problem p);

}  // namespace fdpreserve

#endif  // FDPRESERVE_ENGINE_H_
