// Fuzz target: treats its input as an input file, runs the readers, the real
// analysis and the plain transcription in tests/oracle.cc, and aborts when
// they disagree on the lists read, the verdict or the report.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "engine.h"
#include "fdpreserve.h"
#include "oracle.h"
#include "readers.h"
#include "report.h"

namespace {

// Inputs are capped at 4 KiB: every rule of the format shows in a few lines,
// and the transcription grows with the cube of the dependency count, so
// larger inputs would only slow the search down.
constexpr std::size_t max_input = 4096;

// The transcription's work grows as deps^3 * schemas * names; past this it
// takes seconds, so larger lists are checked only among the real paths.
constexpr double oracle_budget = 2e7;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_input: %s differ\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size > max_input) return -1;
  const std::string text(reinterpret_cast<const char*>(data), size);

  std::istringstream oin(text);
  const fdpreserve::decomposition od = oracle::read_rels(oin);
  const fdpreserve::dep_list of = oracle::read_deps(oin);
  std::istringstream in(text);
  const fdpreserve::decomposition d = fdpreserve::read_rels(in);
  const fdpreserve::dep_list f = fdpreserve::read_deps(in);
  check(d == od, "relation lists");
  check(f == of, "dependency lists");

  const bool verdict = fdpreserve::preserves(fdpreserve::parse_input(text));
  check(fdpreserve::megorzi(d, f) == verdict, "verdicts of the two real paths");
  const double n = static_cast<double>(f.size());
  const double names = static_cast<double>(text.size());
  if (n * n * n * static_cast<double>(d.size() + 1) * (names + 1) <=
      oracle_budget) {
    check(oracle::megorzi(od, of) == verdict, "verdicts");
  }
  check(fdpreserve::report_text(text, verdict, "\n") ==
            oracle::report(text, verdict),
        "reports");
  return 0;
}
