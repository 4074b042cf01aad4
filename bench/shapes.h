// Input files of the benchmark's shapes (shapes.cc lists them).
#ifndef FDPRESERVE_BENCH_SHAPES_H_
#define FDPRESERVE_BENCH_SHAPES_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace fdpreserve_bench {

// The input file of shape at size, from the random sequence of seed; the
// same arguments always give the same bytes. Nothing for an unknown shape.
// Not thread-safe.
std::optional<std::string> shape_input(const std::string& shape,
                                       std::size_t size,
                                       std::uint64_t seed = 1);

}  // namespace fdpreserve_bench

#endif  // FDPRESERVE_BENCH_SHAPES_H_
