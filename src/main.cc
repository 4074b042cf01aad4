// fdpreserve INPUT REPORT: reads a decomposition and a dependency list from
// INPUT and writes REPORT: the input echoed line by line, an empty line and
// the verdict.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <system_error>

#include "engine.h"
#include "input_file.h"
#include "output_file.h"
#include "readers.h"
#include "report.h"
#include "signals.h"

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
    "Options (before the paths; -- ends them):\n"
    "  -h, --help   print this help and exit\n"
    "  --version    print the version and exit\n"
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

int run(const std::string& input_path, const std::string& report_path) {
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
  try {
    parsed = fdpreserve::parse_input(input.view());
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
  fdpreserve::write_report(
      input.view(), fdpreserve::text_line_end,
      [&](std::string_view piece) { report.write(piece); },
      [&] {
        // The echo and the verdict must come from the same bytes.
        changed = !input.unchanged();
        input.release();  // the analysis no longer needs them
        return !changed && fdpreserve::preserves(parsed);
      });
  if (changed) {
    report.discard();
    return fail("cannot read", input_path, "the file changed while being read");
  }
  if (const std::error_code ec = report.commit()) {
    return fail("cannot write", report_path, ec.message());
  }
  return 0;
}

// Writes text to standard output; a failure to do so (a full device, a
// closed descriptor) is an error, as in the coreutils.
int print(const char* text) {
  if (std::fputs(text, stdout) < 0 || std::fflush(stdout) != 0) {
    const int error = errno != 0 ? errno : EIO;
    std::fprintf(stderr, "fdpreserve: write error: %s\n", std::strerror(error));
    return 1;
  }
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
  int first_path = 1;
  for (; first_path < argc; ++first_path) {
    const std::string_view arg = argv[first_path];
    if (arg == "--") {
      ++first_path;
      break;
    }
    if (arg == "--help" || arg == "-h") return print(help);
    if (arg == "--version") return print("fdpreserve " FDPRESERVE_VERSION "\n");
    break;
  }
  const int paths = argc - first_path;
  if (paths < 2) return usage_error("");
  if (paths > 2) {
    // Ignoring them would write the report of one input over another file
    // that a shell pattern matched.
    return usage_error("extra operand '" + std::string(argv[first_path + 2]) +
                       "'");
  }
  try {
    return run(argv[first_path], argv[first_path + 1]);
  } catch (const std::bad_alloc&) {
    std::fputs("fdpreserve: out of memory\n", stderr);
    return 1;
  }
}
