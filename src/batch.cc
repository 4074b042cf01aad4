/*
 * Turns a list of input paths into rows of text in input order, writing a report file for each
 * when a directory is given. run_batch settles the report names first, then workers claim inputs
 * by index and leave finished rows in a ring of slots; the calling thread takes them out, adds
 * them to the outcome, formats them and passes them to write. One mutex guards the slots, the two
 * counters and the stop flag, and one condition variable serves both sides. An unreadable input
 * becomes a row with an error, while an exception from write ends the batch.
 */
#include "batch.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "ids.h"
#include "input_file.h"
#include "output_file.h"
#include "platform.h"
#include "report.h"
#include "summary.h"

namespace fdpreserve {

std::vector<std::string> split_paths(std::string_view list, bool nul) {
  std::vector<std::string> out;
  const char end = nul ? '\0' : '\n';
  for (std::size_t at = 0; at < list.size();) {
    std::size_t next = list.find(end, at);
    // The last path needs no terminator: the end is clamped to the list's size, and the step past
    // it ends the loop.
    if (next == list.npos) next = list.size();
    std::string_view path = list.substr(at, next - at);
    // A CR LF list reads as an LF one.
    if (!nul && !path.empty() && path.back() == '\r') path.remove_suffix(1);
    if (!path.empty()) out.emplace_back(path);
    at = next + 1;
  }
  return out;
}

std::vector<std::string> report_paths(const std::vector<std::string>& inputs,
                                      const std::string& dir,
                                      std::vector<std::string>& errors) {
  namespace fs = std::filesystem;
  // Normalised on both sides, so that './x.report' and 'x.report' match; no links are followed
  // here.
  std::set<fs::path> input_set;
  for (const std::string& in : inputs) {
    input_set.insert(fs::path(in).lexically_normal());
  }
  std::vector<std::string> out(inputs.size());
  errors.assign(inputs.size(), {});
  std::set<std::string> taken;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string& in = inputs[i];
    // Scans back to the last separator: 'sub/in.txt' stops at base 4, leaving 'in.txt'.
    std::size_t base = in.size();
    while (base > 0 && !sys::is_separator(in[base - 1])) --base;
    std::string name = in.substr(base);
    // A path ending in a separator leaves no name at all.
    if (name.empty() || name == "." || name == "..") name = "input";
    std::string path = dir;
    if (!path.empty() && !sys::is_separator(path.back())) path += '/';
    path += name + ".report";
    // An input's own path is refused before it can enter taken, so only usable report names are
    // held there.
    if (input_set.contains(fs::path(path).lexically_normal())) {
      errors[i] = "cannot write '" + path + "': it is one of the inputs";
    } else if (!taken.insert(path).second) {
      errors[i] = "cannot write '" + path +
                  "': an earlier input's report has that name";
    }
    out[i] = std::move(path);
  }
  return out;
}

namespace {

// The row of an input that failed, saying why.
summary_row failed_row(const std::string& path, std::string error) {
  summary_row row;
  row.path = path;
  row.error = std::move(error);
  return row;
}

// Reads, analyses and (when report is given) writes the report of one input.
summary_row summarise_file(const std::string& path, const std::string& report,
                           bool lossless) {
  const std::string cannot_read = "cannot read '" + path + "': ";
  const std::string cannot_write = "cannot write '" + report + "': ";
  input_file input;
  if (const std::error_code ec = input.read(path, report)) {
    return failed_row(path, cannot_read + ec.message());
  }
  summary_row row;
  row.path = path;
  try {
    summarise(input.view(), lossless, row);
  } catch (const too_large&) {
    // Starts from a fresh row, dropping whatever summarise had already filled in.
    return failed_row(path, cannot_read + "too many names for one run");
  }
  // Asked after the analysis, so that figures from altered content are discarded, and before the
  // report is opened.
  if (!input.unchanged()) {
    return failed_row(path, cannot_read + "the file changed while being read");
  }
  if (report.empty()) return row;
  std::error_code ec;
  // Finds links to the input, which comparing names cannot. A report that does not exist yet gives
  // false and sets ec, which open then overwrites.
  if (std::filesystem::equivalent(report, path, ec)) {
    return failed_row(path, cannot_write + "it is the input");
  }
  output_file out;
  ec = out.open(report);
  if (!ec) {
    write_report(
        input.view(), text_line_end,
        [&](std::string_view piece) { out.write(piece); },
        [&] { return row.preserved; });
    ec = out.commit();
    // Each report in place is one row among many: this thread takes its
    // signals again for the next.
    sys::let_signals_through();
  }
  // Holds the failure of either open or commit.
  if (ec) {
    return failed_row(
        path,
        cannot_write + (out.reason().empty() ? ec.message() : out.reason()));
  }
  return row;
}

}  // namespace

batch_outcome run_batch(
    const std::vector<std::string>& inputs, const batch_options& options,
    const std::function<void(const summary_row*, std::string_view)>& write) {
  batch_outcome outcome;
  // Without a report directory both keep empty strings, meaning no report to write and nothing
  // refused.
  std::vector<std::string> reports(inputs.size()), refused(inputs.size());
  if (!options.reports.empty()) {
    reports = report_paths(inputs, options.reports, refused);
  }
  if (!options.json) write(nullptr, tsv_header(options.lossless));

  // Rows wait in slots until the ones before them are written; a worker
  // takes the next input only while it is within window of the next row to
  // write, so that memory stays bounded by the inputs in flight.
  const std::size_t n = inputs.size();
  // Between one job and one per input: 8 jobs for 3 inputs become 3, and 0 becomes 1.
  const unsigned jobs = std::max(
      1u, std::min<unsigned>(options.jobs, static_cast<unsigned>(
                                               std::max<std::size_t>(n, 1))));
  // Also keeps i % window unique among waiting rows: with 8 jobs the window is 32, and input 33,
  // which shares slot 1 with input 1, can be claimed only once next_row is 2.
  const std::size_t window = 4 * std::size_t{jobs};
  std::vector<std::optional<summary_row>> slots(window);
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t next_input = 0, next_row = 0;
  bool stopping = false;

  auto one = [&](std::size_t i) {
    if (!refused[i].empty()) return failed_row(inputs[i], refused[i]);
    try {
      return summarise_file(inputs[i], reports[i], options.lossless);
    } catch (const std::bad_alloc&) {
      return failed_row(inputs[i],
                        "cannot read '" + inputs[i] + "': out of memory");
    }
  };
  auto work = [&] {
    for (;;) {
      std::size_t i = 0;
      {
        std::unique_lock lock(mutex);
        // Stopping and running out of inputs are part of the condition, so that a waiting worker
        // wakes up to return.
        changed.wait(lock, [&] {
          return stopping || next_input >= n || next_input < next_row + window;
        });
        if (stopping || next_input >= n) return;
        i = next_input++;
      }
      // Done without the lock, or the inputs would be analysed one at a time.
      summary_row row = one(i);
      {
        std::lock_guard lock(mutex);
        slots[i % window] = std::move(row);
      }
      // Workers and the calling thread wait on the same variable, so waking just one could pick a
      // worker and leave the writer asleep.
      changed.notify_all();
    }
  };
  std::vector<std::thread> threads;
  // With one job there are no threads, and the loop below analyses each input itself.
  if (jobs > 1) {
    for (unsigned k = 0; k < jobs; ++k) threads.emplace_back(work);
  }
  // The threads must be joined before run_batch returns or throws, since they use its locals by
  // reference.
  auto stop = [&] {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    changed.notify_all();
    for (std::thread& t : threads) t.join();
  };
  try {
    std::string text;
    for (; next_row < n;) {
      summary_row row;
      if (threads.empty()) {
        row = one(next_row);
      } else {
        std::unique_lock lock(mutex);
        changed.wait(lock,
                     [&] { return slots[next_row % window].has_value(); });
        row = std::move(*slots[next_row % window]);
        // Emptied so that the wait for row next_row + window does not find this old row.
        slots[next_row % window].reset();
      }
      outcome.failed |= !row.error.empty();
      // A failed row has no verdict, so it counts as failed and not as lost.
      outcome.lost |= row.error.empty() && !row.preserved;
      outcome.lossy |= row.lossless.has_value() && !*row.lossless;
      outcome.warnings |= row.warnings > 0;
      text.clear();
      if (options.json) {
        append_json_row(text, row, options.lossless);
      } else {
        append_tsv_row(text, row, options.lossless);
      }
      {
        std::lock_guard lock(mutex);
        // Only this thread changes next_row, so it reads it unlocked, but workers read it too and
        // the change needs the lock. Moving on before write lets them claim more inputs meanwhile.
        ++next_row;
      }
      changed.notify_all();
      write(&row, text);
    }
  } catch (...) {
    stop();
    throw;
  }
  stop();
  return outcome;
}

}  // namespace fdpreserve
