// Readable failure messages for the shared types.
#ifndef FDPRESERVE_TESTS_PRINTERS_H_
#define FDPRESERVE_TESTS_PRINTERS_H_

#include <ostream>

#include "fdpreserve.h"

namespace fdpreserve {

inline void PrintTo(const dep& d, std::ostream* os) {
  *os << '{';
  for (std::size_t i = 0; i < d.lhs.size(); ++i) {
    *os << (i ? "," : "") << '"' << d.lhs[i] << '"';
  }
  *os << "->\"" << d.rhs << "\"}";
}

}  // namespace fdpreserve

#endif  // FDPRESERVE_TESTS_PRINTERS_H_
