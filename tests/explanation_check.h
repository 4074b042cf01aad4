// Checks an explainer's answers against the transcription: the lost list
// against the dependencies whose own growth misses their right attribute,
// each reached set against that growth, and every derivation by replaying
// its steps with closures under the whole list.
#ifndef FDPRESERVE_TESTS_EXPLANATION_CHECK_H_
#define FDPRESERVE_TESTS_EXPLANATION_CHECK_H_

#include <gtest/gtest.h>

#include "fdpreserve.h"

namespace fdpreserve {

// Success when every answer of explainer(d, f) checks out; else names the
// dependency and what is wrong.
::testing::AssertionResult explanation_checks(const decomposition& d,
                                              const dep_list& f);

// Whether the step list derives f[i].rhs from f[i].lhs: each step's part
// lies in the grown set and in its sub-schema, and what it gains lies in
// that sub-schema and in the closure of the part under f.
::testing::AssertionResult replays(const decomposition& d, const dep_list& f,
                                   std::size_t i,
                                   const std::vector<growth_step>& steps);

}  // namespace fdpreserve

#endif  // FDPRESERVE_TESTS_EXPLANATION_CHECK_H_
