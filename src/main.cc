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
#include "problem.h"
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
    "Exit status: 0 when the report was written, 1 when INPUT could not be\n"
    "read or REPORT could not be written (a regular REPORT is then left as\n"
    "it was), 2 for a wrong command line. See fdpreserve(1).\n";

int fail(const char* what, const char* path, const std::string& reason) {
  std::fprintf(stderr, "fdpreserve: %s '%s': %s\n", what, path, reason.c_str());
  return 1;
}

int run(const char* input_path, const char* report_path) {
  fdpreserve::report_bus_error_for(input_path);
  fdpreserve::file_bytes bytes;
  if (const std::error_code ec = fdpreserve::read_file(input_path, bytes)) {
    return fail("cannot read", input_path, ec.message());
  }
  fdpreserve::problem p;
  try {
    p = fdpreserve::parse_input(bytes.view());
  } catch (const fdpreserve::too_large&) {
    return fail("cannot read", input_path, "too many names for one run");
  }

  // Writing the report in place would cut the mapped input short under us.
  if (bytes.mapped() && fdpreserve::same_file(input_path, report_path)) {
    bytes.detach();
  }
  fdpreserve::output_file report;
  if (const std::error_code ec = report.open(report_path)) {
    return fail("cannot write", report_path, ec.message());
  }
  const std::string_view eol = fdpreserve::text_line_end;
  fdpreserve::write_echo(bytes.view(), eol,
                         [&](std::string_view piece) { report.write(piece); });
  report.write(eol);
  bytes.release();  // the analysis no longer needs them

  const bool preserved = fdpreserve::preserves(std::move(p));
  report.write(fdpreserve::verdict_line(preserved, eol));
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
