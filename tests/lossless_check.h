// Checks a lossless-join certificate by replaying it on a plain tableau: the
// closure firings from a key, the chase steps to a row of a's, or that a
// counterexample satisfies every dependency and joins back to the row of a's
// it does not hold. Used by the unit tests, the differential test and the
// fuzzer.
#ifndef FDPRESERVE_TESTS_LOSSLESS_CHECK_H_
#define FDPRESERVE_TESTS_LOSSLESS_CHECK_H_

#include <span>
#include <string>
#include <string_view>

#include "fdpreserve.h"
#include "interned_input.h"
#include "lossless.h"

namespace fdpreserve {

// Empty when result (made with a certificate) proves its verdict on in;
// preserved is whether in's decomposition preserves its dependencies. When
// in was parsed with names left out of its sub-schemas (parse_input with
// dropped), full is the decomposition with every name and names in's names
// by id: the names left out are found again from them, and dropped is
// checked too. Else says what is wrong.
std::string lossless_problem(const interned_input& in,
                             const lossless_result& result, bool preserved,
                             const dropped_names* dropped = nullptr,
                             const decomposition* full = nullptr,
                             std::span<const std::string_view> names = {});

}  // namespace fdpreserve

#endif  // FDPRESERVE_TESTS_LOSSLESS_CHECK_H_
