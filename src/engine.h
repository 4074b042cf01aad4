// The preservation test on interned input.
#ifndef FDPRESERVE_ENGINE_H_
#define FDPRESERVE_ENGINE_H_

#include "interned_input.h"

namespace fdpreserve {

// True when the sub-schemas of in preserve every dependency of in: the same
// verdict as growing each left side sub-schema by sub-schema through closures
// under the whole dependency list (megorzi's definition), computed without
// repeating work. engine.cc gives the argument and the cost.
bool preserves(const interned_input& in);

}  // namespace fdpreserve

#endif  // FDPRESERVE_ENGINE_H_
