// Times the parts of a --derivations run in one process, on an input read
// once into memory: the analysis of the default run (reading the
// dependencies and deciding), finding every derivation as --derivations
// does (reading with the names and the map, the analysis that keeps what
// derivations need, the warnings, a derivation of each kept dependency)
// without writing them, and the same with the text written and dropped.
// The last less the one before is the time the text takes. Prints the best
// of REPEAT runs of each: "DEFAULT FOUND WRITTEN BYTES" (seconds, and the
// bytes of text).
//
// With --growth-memory, prints instead what the default run's analysis
// needs beside the input and its parse: the peak resident memory during the
// analysis less the resident memory before it, in KiB (Linux 4.0 or later,
// which can reset the peak).
//
// usage: phases INPUT [REPEAT]
//        phases --growth-memory INPUT
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "engine.h"
#include "explain_writer.h"
#include "explanation.h"
#include "readers.h"
#include "warnings.h"

namespace {

using fdpreserve::dep_id;

// A "Vm...:" figure of /proc/self/status, in KiB (0 when unknown).
long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.compare(0, key.size(), key) == 0) {
      return std::atol(line.c_str() + key.size());
    }
  }
  return 0;
}

template <class Body>
double best_of(int repeat, Body&& body) {
  double best = 0;
  for (int i = 0; i < repeat; ++i) {
    const auto start = std::chrono::steady_clock::now();
    body();
    const double spent =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
            .count();
    if (i == 0 || spent < best) best = spent;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const bool growth_memory =
      argc > 1 && std::string_view(argv[1]) == "--growth-memory";
  if (argc < 2 + (growth_memory ? 1 : 0)) {
    std::fputs(
        "usage: phases INPUT [REPEAT]\n       phases --growth-memory INPUT\n",
        stderr);
    return 2;
  }
  const char* path = argv[growth_memory ? 2 : 1];
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "phases: cannot read %s\n", path);
    return 1;
  }
  const std::string text((std::istreambuf_iterator<char>(file)),
                         std::istreambuf_iterator<char>());
  if (growth_memory) {
    const fdpreserve::interned_input in =
        fdpreserve::parse_input(text, nullptr, nullptr, nullptr);
    // The peak from here on: the parse's own is not the analysis'.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = status_kib("VmRSS");
    static_cast<void>(fdpreserve::preserves(in));
    std::printf("%ld\n", std::max(0L, status_kib("VmHWM") - before));
    return 0;
  }
  const int repeat = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  bool verdict = false;
  const double analysed = best_of(repeat, [&] {
    const fdpreserve::interned_input in =
        fdpreserve::parse_input(text, nullptr, nullptr, nullptr);
    verdict = fdpreserve::preserves(in);
  });
  auto derive = [&](bool write) {
    std::vector<std::string_view> names;
    fdpreserve::source_map map;
    const fdpreserve::interned_input in =
        fdpreserve::parse_input(text, &names, &map, nullptr);
    fdpreserve::explanation ex(in, true, false);
    if (ex.preserved() != verdict) std::abort();
    std::size_t bytes = 0;
    if (write) {
      fdpreserve::write_explanation(
          map, in, names, ex, {.derivations = true},
          [&](std::string_view piece) { bytes += piece.size(); });
      return bytes;
    }
    fdpreserve::find_warnings(map, in, names,
                              [](const fdpreserve::warning&) {});
    ex.refer_from(fdpreserve::derivations_referred_from);
    fdpreserve::schema_id home{};
    std::vector<fdpreserve::derivation_step> steps;
    for (dep_id d = 0; d < in.dep_rhs.size(); ++d) {
      if (!ex.lost(d)) ex.kept(d, home, steps);
    }
    return bytes;
  };
  const double found = best_of(repeat, [&] { derive(false); });
  std::size_t bytes = 0;
  const double written = best_of(repeat, [&] { bytes = derive(true); });
  std::printf("%.4f %.4f %.4f %zu\n", analysed, found, written, bytes);
  return 0;
}
