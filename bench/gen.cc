// Writes a benchmark input file of a given shape to stdout (shapes.cc lists
// the shapes).
//
// usage: gen SHAPE SIZE [SEED]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "shapes.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: gen SHAPE SIZE [SEED]\n", stderr);
    return 2;
  }
  const std::size_t size = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 0;
  const std::uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1;
  const auto input = fdpreserve_bench::shape_input(argv[1], size, seed);
  if (!input) {
    std::fprintf(stderr, "gen: unknown shape '%s'\n", argv[1]);
    return 2;
  }
  std::fwrite(input->data(), 1, input->size(), stdout);
  return std::fflush(stdout) != 0 || std::ferror(stdout) ? 1 : 0;
}
