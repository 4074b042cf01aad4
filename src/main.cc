// fdpreserve INPUT REPORT: reads a decomposition and a dependency list from
// INPUT and writes REPORT: the input echoed line by line, an empty line and
// the verdict.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "engine.h"
#include "explain_writer.h"
#include "explanation.h"
#include "input_file.h"
#include "lossless.h"
#include "output_file.h"
#include "readers.h"
#include "repair.h"
#include "report.h"
#include "signals.h"
#include "source_map.h"

#ifndef FDPRESERVE_VERSION
#define FDPRESERVE_VERSION "unknown"
#endif

namespace {

constexpr const char* usage = "usage: fdpreserve [OPTION]... INPUT REPORT\n";

constexpr const char* help =
    "usage: fdpreserve [OPTION]... INPUT REPORT\n"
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
    "read or REPORT could not be written, 2 for a wrong command line.\n"
    "See fdpreserve(1).\n";

std::string message(const char* what, const std::string& path,
                    const std::string& reason) {
  return "fdpreserve: " + std::string(what) + " '" + path + "': " + reason +
         "\n";
}

int fail(const char* what, const std::string& path, const std::string& reason) {
  std::fputs(message(what, path, reason).c_str(), stderr);
  return 1;
}

struct options {
  bool explain = false;
  bool lossless = false;
  bool repair = false;
  fdpreserve::explain_options explain_as;
};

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

// Ends the explanation early when standard output fails: what follows could
// not be written either.
struct stdout_failed {
  int error;
};

int run(const std::string& input_path, const std::string& report_path,
        const options& opt) {
  fdpreserve::exit_on_bus_error(message(
      "cannot read", input_path, "the file shrank or failed while being read"));
  // "-" names standard input and standard output.
  fdpreserve::input_file input;
  if (const std::error_code ec = input_path == "-"
                                     ? input.read_descriptor(0, report_path)
                                     : input.read(input_path, report_path)) {
    return fail("cannot read", input_path, ec.message());
  }
  fdpreserve::interned_input parsed;
  fdpreserve::dropped_names dropped;  // for the join
  std::vector<std::string_view> names;
  fdpreserve::source_map map;
  try {
    // The join also needs what the sub-schemas hold besides the names of
    // dependencies; its line alone needs no map.
    parsed = fdpreserve::parse_input(
        input.view(), opt.explain || opt.lossless ? &names : nullptr,
        opt.explain ? &map : nullptr, opt.lossless ? &dropped : nullptr);
  } catch (const fdpreserve::too_large&) {
    return fail("cannot read", input_path, "too many names for one run");
  }

  fdpreserve::output_file report;
  if (const std::error_code ec = report_path == "-"
                                     ? report.open_descriptor(1)
                                     : report.open(report_path)) {
    return fail("cannot write", report_path, ec.message());
  }
  bool changed = false;
  bool preserved = false;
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
        if (opt.explain) {
          explained.emplace(parsed, opt.explain_as.derivations,
                            opt.lossless || opt.repair);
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
        if (!opt.lossless) return fdpreserve::preserves(parsed);
        return preserved =
                   fdpreserve::preserves(parsed, nullptr, &closure_rules);
      });
  if (changed) {
    report.discard();
    return fail("cannot read", input_path, "the file changed while being read");
  }
  if (const std::error_code ec = report.commit()) {
    return fail("cannot write", report_path, ec.message());
  }
  if (!explained && !opt.lossless) return 0;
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
    if (explained) {
      fdpreserve::write_explanation(
          map, parsed, names, *explained, opt.explain_as, out,
          join ? &*join : nullptr, plan ? &*plan : nullptr,
          key ? &*key : nullptr);
    } else {
      out(fdpreserve::lossless_line(*join, uncovered));
    }
  } catch (const stdout_failed& failure) {
    return write_error(failure.error);
  }
  if (std::fflush(stdout) != 0) return write_error();
  return 0;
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

}  // namespace

int main(int argc, char** argv) {
  // Options come first and are known by their exact names; -- ends them;
  // anything else is a path (so a file named -x still works).
  options opt;
  bool derivations = false;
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
    if (arg == "--explain") {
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
    } else {
      break;
    }
  }
  // Each implies --explain.
  if (derivations || opt.repair) opt.explain = true;
  opt.explain_as.derivations = derivations;
  const int paths = argc - first_path;
  // An argument that looks like an option and names no file is a mistyped
  // option, not a path (a file named --x still works, as does -- --x).
  if (paths > 0 && !after_double_dash) {
    const std::string_view arg = argv[first_path];
    std::error_code ec;
    if (arg.starts_with("--") &&
        !std::filesystem::exists(std::filesystem::path(arg), ec) && !ec) {
      return usage_error("unknown option '" + std::string(arg) +
                         "' (options: --explain, --json, --derivations, "
                         "--lossless, --repair, --help, --version)");
    }
  }
  if (paths < 2) return usage_error("");
  if (paths > 2) {
    // Ignoring them would write the report of one input over another file
    // that a shell pattern matched.
    return usage_error("extra operand '" + std::string(argv[first_path + 2]) +
                       "'");
  }
  if ((opt.explain || opt.lossless) &&
      std::string_view(argv[first_path + 1]) == "-") {
    // Both would go to standard output.
    return usage_error(opt.explain ? "the explanation goes to standard "
                                     "output, so REPORT cannot be '-'"
                                   : "the lossless verdict goes to standard "
                                     "output, so REPORT cannot be '-'");
  }
  try {
    return run(argv[first_path], argv[first_path + 1], opt);
  } catch (const std::bad_alloc&) {
    std::fputs("fdpreserve: out of memory\n", stderr);
    return 1;
  } catch (const std::logic_error& e) {
    // A check of the tool's own answer failed: say so rather than print it.
    std::fprintf(stderr, "fdpreserve: internal error: %s\n", e.what());
    return 1;
  }
}
