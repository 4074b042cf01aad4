// Many inputs at once: each read, analysed and summarised in a row, in
// parallel, the rows handed on in the order of the inputs.
#ifndef FDPRESERVE_BATCH_H_
#define FDPRESERVE_BATCH_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "summary.h"

namespace fdpreserve {

struct batch_options {
  bool json = false;      // JSON lines, else tab-separated rows and a header
  bool lossless = false;  // the lossless-join verdict too
  unsigned jobs = 1;      // inputs analysed at once
  // Where each input's report is written (as NAME.report, NAME the last
  // part of its path); empty: none.
  std::string reports;
};

// What the batch found, for the exit status.
struct batch_outcome {
  bool failed = false;    // an input could not be read or its report written
  bool lost = false;      // an input does not preserve its dependencies
  bool lossy = false;     // a join is lossy (when asked for)
  bool warnings = false;  // an input has warnings
};

// The report path of each input in DIR, or an error message for an input
// whose name an earlier input took, or that would be written over an input.
// Pure: looks at the names alone.
std::vector<std::string> report_paths(const std::vector<std::string>& inputs,
                                      const std::string& dir,
                                      std::vector<std::string>& errors);

// Summarises inputs with jobs threads, holding at most a few rows per job
// and one input per job in memory. write gets the header (unless JSON, with
// no row), then each row with its text, in the order of inputs, from the
// calling thread. Throws what write throws.
batch_outcome run_batch(
    const std::vector<std::string>& inputs, const batch_options& options,
    const std::function<void(const summary_row*, std::string_view)>& write);

// Splits a list of paths, one per line (or NUL-separated when nul), leaving
// out empty ones.
std::vector<std::string> split_paths(std::string_view list, bool nul);

}  // namespace fdpreserve

#endif  // FDPRESERVE_BATCH_H_
