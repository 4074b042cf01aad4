// fdpreserve INPUT REPORT: reads a decomposition and a dependency list from
// INPUT and writes REPORT: the input echoed line by line, an empty line and
// the verdict.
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

constexpr const char* usage = "usage: fdpreserve INPUT REPORT\n";

constexpr const char* help =
    "usage: fdpreserve INPUT REPORT\n"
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
  fdpreserve::input_file input;
  if (const std::error_code ec = input.read(input_path, report_path)) {
    return fail("cannot read", input_path, ec.message());
  }
  fdpreserve::interned_input parsed;
  try {
    parsed = fdpreserve::parse_input(input.view());
  } catch (const fdpreserve::too_large&) {
    return fail("cannot read", input_path, "too many names for one run");
  }

  fdpreserve::output_file report;
  if (const std::error_code ec = report.open(report_path)) {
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

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 ||
                    std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(help, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("fdpreserve " FDPRESERVE_VERSION);
    return 0;
  }
  if (argc < 3) {
    std::fputs(usage, stderr);
    return 2;
  }
  try {
    return run(argv[1], argv[2]);
  } catch (const std::bad_alloc&) {
    std::fputs("fdpreserve: out of memory\n", stderr);
    return 1;
  }
}
