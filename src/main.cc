// fdpreserve INPUT REPORT: reads a decomposition and a dependency list from
// INPUT and writes REPORT: the input echoed line by line, an empty line and
// the verdict.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "batch.h"
#include "engine.h"
#include "explain_writer.h"
#include "explanation.h"
#include "input_file.h"
#include "lossless.h"
#include "normal_form.h"
#include "output_file.h"
#include "platform.h"
#include "readers.h"
#include "recovery.h"
#include "repair.h"
#include "report.h"
#include "signals.h"
#include "source_map.h"
#include "warnings.h"

#ifndef FDPRESERVE_VERSION
#define FDPRESERVE_VERSION "unknown"
#endif

namespace {

constexpr const char* usage =
    "usage: fdpreserve [OPTION]... INPUT REPORT\n"
    "       fdpreserve --summary [OPTION]... INPUT...\n";

constexpr const char* help =
    "usage: fdpreserve [OPTION]... INPUT REPORT\n"
    "       fdpreserve --summary [OPTION]... INPUT...\n"
    "\n"
    "Decides whether the decomposition in INPUT preserves its functional\n"
    "dependencies and writes REPORT: INPUT echoed line by line, an empty "
    "line,\n"
    "and \"fuggosegorzo\" (preserving) or \"nem fuggosegorzo\" (not "
    "preserving).\n"
    "\n"
    "INPUT: one sub-schema per line, attribute names separated by commas "
    "(A,B,C);\n"
    "then an empty line; then one dependency per line as its first word\n"
    "(A,B->C,D); the rest of a dependency line is ignored.\n"
    "\n"
    "INPUT - reads standard input; REPORT - writes the report to standard\n"
    "output.\n"
    "\n"
    "Options (before the paths; -- ends them; a first path that begins\n"
    "with -- and names no file is refused as a mistyped option):\n"
    "  --explain      after writing REPORT, print on standard output why:\n"
    "                 every lost dependency with its line and what growing\n"
    "                 its left side reaches, and warnings about input that\n"
    "                 probably means something else\n"
    "  --json         the same as one JSON document on standard output\n"
    "  --derivations  also show how each kept dependency is kept: the\n"
    "                 sub-schema it lies in, or steps through sub-schemas\n"
    "                 (implies --explain unless --json is given)\n"
    "  --lossless     also decide whether the join of the sub-schemas is\n"
    "                 lossless, and print one line saying so and why; with\n"
    "                 --explain or --json, its proof: the chase steps or the\n"
    "                 closure of a key, or a counterexample relation\n"
    "  --repair       also say which sub-schemas to add so that every\n"
    "                 dependency is kept (and, with --lossless, the join is\n"
    "                 lossless), each checked by running the tests again\n"
    "                 (implies --explain unless --json is given)\n"
    "  --normal-forms also give, for the whole relation and each sub-schema,\n"
    "                 a minimal cover of the dependencies that hold in it,\n"
    "                 its keys and its highest normal form (BCNF, 3NF, 2NF\n"
    "                 or 1NF) with a dependency that breaks each form above\n"
    "                 (implies --explain unless --json is given; sub-schemas\n"
    "                 of more than 20 names of dependencies are not analysed)\n"
    "  --status       exit with 3 when the dependencies are not preserved,\n"
    "                 4 when (with --lossless) the join is lossy\n"
    "  --strict       exit with 5 when there is a warning (3 and 4 first)\n"
    "  --summary      every operand is an INPUT (- reads a list of paths,\n"
    "                 one per line, from standard input); print a row per\n"
    "                 input, tab-separated under a header (JSON lines with\n"
    "                 --json): path, verdict, counts, lost words, warnings,\n"
    "                 and with --lossless the join; no report unless:\n"
    "  --reports DIR  with --summary, write each report to DIR/NAME.report\n"
    "  -j, --jobs N   with --summary, analyse N inputs at once (default:\n"
    "                 the machine's cores); the rows stay in order\n"
    "  -0, --null     with --summary -, the list is NUL-separated\n"
    "  -h, --help     print this help and exit\n"
    "  --version      print the version and exit\n"
    "\n"
    "Warnings (with --explain or --json; they never change the verdict):\n"
    "text after a dependency's first word that continues it (A -> B is read\n"
    "as A->A), more names or a second dependency after it, no dependency\n"
    "at all, a word without ->, a dependency name in no sub-schema, a\n"
    "sub-schema name with leading or trailing blanks, a byte-order mark, no\n"
    "empty line after the sub-schemas, CR-only line ends, -> in a sub-schema,\n"
    "a file in UTF-16 or UTF-32, a NUL byte, a sub-schema written AB,\n"
    "A B C or R(A,B).\n"
    "\n"
    "A failed run leaves a former REPORT as it was: a regular REPORT is\n"
    "replaced only by a complete, synced report (or, where it cannot be\n"
    "replaced, rewritten with its former content put back on failure);\n"
    "/dev/stdout and /dev/fd/N are written through, appending if opened so.\n"
    "\n"
    "Exit status: 0 when the report was written, 1 when INPUT could not be\n"
    "read or REPORT could not be written (with --summary: any of them, after\n"
    "every row), 2 for a wrong command line; 3, 4 and 5 as above.\n"
    "See fdpreserve(1).\n";

std::string message(const char* what, const std::string& path,
                    const std::string& reason) {
  return "fdpreserve: " + std::string(what) + " '" +
         fdpreserve::shown_path(path) + "': " + reason + "\n";
}

int fail(const char* what, const std::string& path, const std::string& reason) {
  std::fputs(message(what, path, reason).c_str(), stderr);
  return 1;
}

struct options {
  bool explain = false;
  bool lossless = false;
  bool repair = false;
  bool normal_forms = false;
  bool status = false;  // the verdict in the exit status
  bool strict = false;  // a warning makes the exit status non-zero
  fdpreserve::explain_options explain_as;
};

// The exit statuses of --status and --strict; 1 and 2 keep their meanings,
// and a lower one here wins over a higher one.
constexpr int status_not_preserving = 3;
constexpr int status_lossy = 4;
constexpr int status_warnings = 5;

int verdict_status(const options& opt, bool lost, bool lossy, bool warned) {
  if (opt.status && lost) return status_not_preserving;
  if (opt.status && lossy) return status_lossy;
  if (opt.strict && warned) return status_warnings;
  return 0;
}

// Writes text to standard output; false, with errno set, when it cannot.
bool put(std::string_view text) {
  errno = 0;
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
}

int write_error(int error = errno) {
  if (error == 0) error = EIO;
  std::fprintf(stderr, "fdpreserve: write error: %s\n", std::strerror(error));
  return 1;
}

// A wrong command line: the problem (if any) and the usage line; status 2.
int usage_error(const std::string& problem);

// Why REPORT cannot be what (standard output by some name) when an option
// prints there.
std::string stdout_taken(const options& opt, const char* what) {
  return std::string(opt.explain ? "the explanation" : "the lossless verdict") +
         " goes to standard output, so REPORT cannot be " + what;
}

// Ends the explanation early when standard output fails: what follows could
// not be written either.
struct stdout_failed {
  int error;
};

// A rewrite in place that a crash cut short is said at every run until
// its copy is put back or removed.
void point_at_cut_short_rewrites() {
  for (const fdpreserve::cut_short_rewrite& c :
       fdpreserve::find_cut_short_rewrites()) {
    std::fputs(fdpreserve::cut_short_message(c).c_str(), stderr);
  }
}

int run(const std::string& input_path, const std::string& report_path,
        const options& opt) {
  point_at_cut_short_rewrites();
  fdpreserve::exit_on_bus_error(message(
      "cannot read", input_path, "the file shrank or failed while being read"));
  // "-" names standard input and standard output.
  fdpreserve::input_file input;
  if (const std::error_code ec = input_path == "-"
                                     ? input.read_descriptor(0, report_path)
                                     : input.read(input_path, report_path)) {
    return fail("cannot read", input_path, ec.message());
  }
  // What reads the bytes after the report (an explanation, warnings, a
  // name for the join's line) reads a copy of its own: they cannot change
  // under it.
  if (opt.explain || opt.lossless || opt.strict) input.make_private();
  fdpreserve::interned_input parsed;
  fdpreserve::dropped_names dropped;  // for the join
  std::vector<std::string_view> names;
  fdpreserve::source_map map;
  try {
    // The join also needs what the sub-schemas hold besides the names of
    // dependencies; its line alone needs no map.
    parsed = fdpreserve::parse_input(
        input.view(),
        opt.explain || opt.lossless || opt.strict ? &names : nullptr,
        opt.explain || opt.strict ? &map : nullptr,
        opt.lossless ? &dropped : nullptr);
  } catch (const fdpreserve::too_large&) {
    return fail("cannot read", input_path, "too many names for one run");
  }

  fdpreserve::output_file report;
  if (const std::error_code ec = report_path == "-"
                                     ? report.open_descriptor(1)
                                     : report.open(report_path)) {
    return fail("cannot write", report_path,
                report.reason().empty() ? ec.message() : report.reason());
  }
  // Through /dev/stdout or the like, the report would mix with what goes
  // to standard output, as with "-".
  if ((opt.explain || opt.lossless) && report.streams_with(1)) {
    report.discard();
    return usage_error(stdout_taken(opt, "standard output"));
  }
  // Written through a descriptor into the input itself, the echo would
  // overwrite or extend the bytes it echoes (as cat refuses to).
  if (const fdpreserve::sys::file_info* in_file = input.regular_file();
      in_file != nullptr && report.streams_into(*in_file)) {
    report.discard();
    return fail("cannot write", report_path, "it is the input file");
  }
  bool changed = false;
  bool preserved = false;
  bool warned = false;                          // with --strict
  std::vector<fdpreserve::rule> closure_rules;  // for the join
  std::string uncovered;                        // and its line
  std::optional<fdpreserve::explanation> explained;
  fdpreserve::write_report(
      input.view(), fdpreserve::text_line_end,
      [&](std::string_view piece) { report.write(piece); },
      [&] {
        // The echo and the verdict must come from the same bytes.
        changed = !input.unchanged();
        if (changed) return false;
        if (opt.strict) {
          fdpreserve::find_warnings(
              map, parsed, names,
              [&](const fdpreserve::warning&) { warned = true; });
        }
        if (opt.explain) {
          explained.emplace(parsed, opt.explain_as.derivations,
                            opt.lossless || opt.repair || opt.normal_forms);
          return preserved = explained->preserved();
        }
        // The analysis no longer needs them; the join's line needs at most
        // one name.
        if (opt.lossless) {
          const fdpreserve::attr_id a = fdpreserve::first_uncovered(parsed);
          if (a != fdpreserve::no_id) uncovered = names[a];
        }
        names.clear();
        dropped.witness_name = {};  // views the input
        input.release();
        if (!opt.lossless) return preserved = fdpreserve::preserves(parsed);
        return preserved =
                   fdpreserve::preserves(parsed, nullptr, &closure_rules);
      });
  if (changed) {
    report.discard();
    return fail("cannot read", input_path, "the file changed while being read");
  }
  if (const std::error_code ec = report.commit()) {
    std::string reason =
        report.reason().empty() ? ec.message() : report.reason();
    if (!report.left_behind().empty()) {
      reason += " (and the partial report '" +
                fdpreserve::shown_path(report.left_behind()) +
                "' could not be removed)";
    }
    if (report.kept_new()) {
      reason += " (the new report is in place, but may not be on the disk)";
    }
    if (!report.kept_former().empty()) {
      reason += " (its former content is kept in '" +
                fdpreserve::shown_path(report.kept_former()) + "')";
    }
    return fail("cannot write", report_path, reason);
  }
  // The report is in place: a signal that comes from here on waits, and
  // the run ends as a success; but the explanation may be long, and is
  // let to be cut short.
  if (!explained && !opt.lossless) {
    return verdict_status(opt, !preserved, false, warned);
  }
  fdpreserve::sys::let_signals_through();
  bool lossy = false;
  try {
    auto out = [](std::string_view piece) {
      if (!put(piece)) throw stdout_failed{errno};
    };
    std::optional<fdpreserve::lossless_result> join;
    if (opt.lossless) {
      join = fdpreserve::test_lossless(
          parsed, &dropped, preserved,
          explained ? explained->closure_rules() : closure_rules,
          explained.has_value());
      lossy = !join->lossless;
    }
    std::optional<fdpreserve::repair_plan> plan;
    std::optional<fdpreserve::key_repair> key;
    std::vector<std::string_view> left_out;
    if (opt.repair) {
      plan = fdpreserve::plan_repairs(parsed, *explained);
      if (join && !join->lossless) {
        if (std::any_of(dropped.count.begin(), dropped.count.end(),
                        [](std::uint32_t c) { return c > 0; })) {
          left_out = fdpreserve::left_out_names(input.view(), names);
        }
        key = fdpreserve::repair_join(parsed, *plan, &dropped, left_out,
                                      explained->closure_rules());
      }
    }
    std::optional<fdpreserve::normal_form_report> forms;
    if (opt.normal_forms) {
      forms = fdpreserve::analyse_normal_forms(input.view(), parsed, names, map,
                                               explained->closure_rules(),
                                               opt.explain_as.derivations);
    }
    if (explained) {
      fdpreserve::write_explanation(
          map, parsed, names, *explained, opt.explain_as, out,
          join ? &*join : nullptr, plan ? &*plan : nullptr,
          key ? &*key : nullptr, forms ? &*forms : nullptr);
    } else {
      out(fdpreserve::lossless_line(*join, uncovered));
    }
  } catch (const stdout_failed& failure) {
    return write_error(failure.error);
  }
  if (std::fflush(stdout) != 0) return write_error();
  return verdict_status(opt, !preserved, lossy, warned);
}

// Writes text to standard output; a failure to do so (a full device, a
// closed descriptor) is an error, as in the coreutils.
int print(const char* text) {
  if (!put(text) || std::fflush(stdout) != 0) return write_error();
  return 0;
}

int usage_error(const std::string& problem) {
  if (!problem.empty())
    std::fprintf(stderr, "fdpreserve: %s\n", problem.c_str());
  std::fputs(usage, stderr);
  return 2;
}

// fdpreserve --summary: a row per input, every operand an input ("-": a
// list of paths on standard input, one per line, or NUL-separated).
int run_summary(const std::vector<std::string>& operands, const options& opt,
                const fdpreserve::batch_options& batch, bool nul) {
  std::vector<std::string> inputs;
  bool listed = false;
  for (const std::string& operand : operands) {
    if (operand != "-") {
      inputs.push_back(operand);
    } else if (!listed) {
      listed = true;
      fdpreserve::input_file list;
      if (const std::error_code ec = list.read_descriptor(0, "")) {
        return fail("cannot read", "-", ec.message());
      }
      const std::vector<std::string> more =
          fdpreserve::split_paths(list.view(), nul);
      inputs.insert(inputs.end(), more.begin(), more.end());
    }
  }
  fdpreserve::exit_on_bus_error(
      "fdpreserve: an input shrank or failed while being read\n");
  // A progress line only for a person watching a large batch.
  const bool progress = inputs.size() >= 100 && fdpreserve::sys::is_terminal(2);
  std::size_t done = 0;
  fdpreserve::batch_outcome outcome;
  try {
    outcome = fdpreserve::run_batch(
        inputs, batch,
        [&](const fdpreserve::summary_row* row, std::string_view text) {
          if (!put(text)) throw stdout_failed{errno};
          if (row == nullptr) return;
          if (!row->error.empty()) {
            // The row keeps the path as it is (the row's own format quotes
            // it); a terminal gets it escaped.
            std::fprintf(stderr, "%sfdpreserve: %s\n", progress ? "\r" : "",
                         fdpreserve::shown_path(row->error).c_str());
          }
          if (progress) {
            std::fprintf(stderr, "\rfdpreserve: %zu of %zu inputs", ++done,
                         inputs.size());
          }
        });
  } catch (const stdout_failed& failure) {
    return write_error(failure.error);
  }
  if (progress) std::fputs("\n", stderr);
  if (std::fflush(stdout) != 0) return write_error();
  if (outcome.failed) return 1;
  return verdict_status(opt, outcome.lost, outcome.lossy, outcome.warnings);
}

// Runs body, turning what it throws into a message and status 1.
template <class Body>
int with_messages(Body&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    std::fputs("fdpreserve: out of memory\n", stderr);
  } catch (const std::logic_error& e) {
    // A check of the tool's own answer failed: say so rather than print it.
    std::fprintf(stderr, "fdpreserve: internal error: %s\n", e.what());
  } catch (const std::system_error& e) {
    // No thread could be started.
    std::fprintf(stderr, "fdpreserve: %s\n", e.what());
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Options come first and are known by their exact names; -- ends them;
  // anything else is a path (so a file named -x still works).
  options opt;
  bool derivations = false;
  bool summary = false, nul = false;
  fdpreserve::batch_options batch;
  batch.jobs = 0;  // the machine's cores, found only for --summary
  int first_path = 1;
  bool after_double_dash = false;
  for (; first_path < argc; ++first_path) {
    const std::string_view arg = argv[first_path];
    if (arg == "--") {
      ++first_path;
      after_double_dash = true;
      break;
    }
    if (arg == "--help" || arg == "-h") return print(help);
    if (arg == "--version") return print("fdpreserve " FDPRESERVE_VERSION "\n");
    // The options with a value take it from the next argument.
    if (arg == "-j" || arg == "--jobs" || arg == "--reports") {
      if (first_path + 1 >= argc) {
        return usage_error("option '" + fdpreserve::shown_path(arg) +
                           "' needs a value");
      }
      const std::string value = argv[++first_path];
      if (arg == "--reports") {
        if (value.empty()) return usage_error("--reports needs a directory");
        batch.reports = value;
        continue;
      }
      char* end = nullptr;
      errno = 0;
      const unsigned long jobs = std::strtoul(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || errno != 0 || jobs == 0 ||
          jobs > 1024 || value[0] == '-' || value[0] == '+') {
        return usage_error("-j needs a number of jobs from 1 to 1024, not '" +
                           fdpreserve::shown_path(value) + "'");
      }
      batch.jobs = static_cast<unsigned>(jobs);
      continue;
    }
    if (arg == "--summary") {
      summary = true;
    } else if (arg == "-0" || arg == "--null") {
      nul = true;
    } else if (arg == "--status") {
      opt.status = true;
    } else if (arg == "--strict") {
      opt.strict = true;
    } else if (arg == "--explain") {
      opt.explain = true;
    } else if (arg == "--json") {
      opt.explain = true;
      opt.explain_as.json = true;
    } else if (arg == "--derivations") {
      derivations = true;
    } else if (arg == "--lossless") {
      opt.lossless = true;
    } else if (arg == "--repair") {
      opt.repair = true;
    } else if (arg == "--normal-forms") {
      opt.normal_forms = true;
    } else {
      break;
    }
  }
  // Each implies --explain.
  if (derivations || opt.repair || opt.normal_forms) opt.explain = true;
  opt.explain_as.derivations = derivations;
  const int paths = argc - first_path;
  // An argument that looks like an option and names no file is a mistyped
  // option, not a path (a file named --x still works, as does -- --x).
  if (paths > 0 && !after_double_dash) {
    const std::string_view arg = argv[first_path];
    std::error_code ec;
    if (arg.starts_with("--") &&
        !std::filesystem::exists(std::filesystem::path(arg), ec) && !ec) {
      return usage_error(
          "unknown option '" + std::string(arg) +
          "' (options: --explain, --json, --derivations, "
          "--lossless, --repair, --normal-forms, --status, --strict, "
          "--summary, --jobs, --reports, --null, --help, "
          "--version)");
    }
  }
  if (summary) {
    if (opt.explain_as.derivations || opt.repair || opt.normal_forms ||
        (opt.explain && !opt.explain_as.json)) {
      return usage_error(
          "--summary takes --json, --lossless, --status, --strict, -j, "
          "--reports and -0 only");
    }
    if (paths < 1) return usage_error("--summary needs at least one INPUT");
    if (batch.jobs == 0) {
      batch.jobs = std::max(1u, std::thread::hardware_concurrency());
    }
    batch.json = opt.explain_as.json;
    batch.lossless = opt.lossless;
    return with_messages([&] {
      return run_summary(
          std::vector<std::string>(argv + first_path, argv + argc), opt, batch,
          nul);
    });
  }
  if (!batch.reports.empty() || nul || batch.jobs != 0) {
    return usage_error("--reports, -0 and -j belong to --summary");
  }
  if (paths < 2) return usage_error("");
  if (paths > 2) {
    // Ignoring them would write the report of one input over another file
    // that a shell pattern matched.
    return usage_error("extra operand '" +
                       fdpreserve::shown_path(argv[first_path + 2]) + "'");
  }
  if ((opt.explain || opt.lossless) &&
      std::string_view(argv[first_path + 1]) == "-") {
    // Both would go to standard output.
    return usage_error(stdout_taken(opt, "'-'"));
  }
  return with_messages(
      [&] { return run(argv[first_path], argv[first_path + 1], opt); });
}
