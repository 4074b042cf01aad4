// Checks an explainer's answers against the transcription: the lost list
// against the dependencies whose own growth misses their right attribute,
// each reached set against that growth, and every derivation by replaying
// its steps with closures under the whole list. Used by the differential
// test and the fuzzer.
#ifndef FDPRESERVE_TESTS_EXPLANATION_CHECK_H_
#define FDPRESERVE_TESTS_EXPLANATION_CHECK_H_

#include <string>

#include "fdpreserve.h"

namespace fdpreserve {

// Empty when every answer of explainer(d, f) checks out; else names the
// dependency and what is wrong.
std::string explanation_problem(const decomposition& d, const dep_list& f);

}  // namespace fdpreserve

#endif  // FDPRESERVE_TESTS_EXPLANATION_CHECK_H_
