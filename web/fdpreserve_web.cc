// The engine for the web page: the tool's report and explanation of an input
// file's bytes, computed by the same code as the command-line tool.
#include <emscripten/emscripten.h>

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "explain_writer.h"
#include "explanation.h"
#include "lossless.h"
#include "normal_form.h"
#include "readers.h"
#include "repair.h"
#include "report.h"
#include "source_map.h"

namespace {

std::string report;
std::string explained;

}  // namespace

extern "C" {

// Analyses the input file [input, input + size): afterwards fdp_report()
// holds the report exactly as the tool writes it (LF line ends) and
// fdp_explanation() the explanation as the tool's --json --lossless --repair
// prints it, with --derivations when options has bit 1 and --normal-forms
// when it has bit 2. Returns 1 when the
// decomposition preserves the dependencies, 0 when not, and -1, with both
// empty, when the input holds too many names or memory runs out.
EMSCRIPTEN_KEEPALIVE int fdp_analyse(const char* input, std::size_t size,
                                     int options) {
  const bool derivations = (options & 1) != 0;
  const bool normal_forms = (options & 2) != 0;
  report.clear();
  explained.clear();
  const std::string_view text(input, size);
  try {
    std::vector<std::string_view> names;
    fdpreserve::source_map map;
    fdpreserve::dropped_names dropped;
    fdpreserve::interned_input parsed =
        fdpreserve::parse_input(text, &names, &map, &dropped);
    fdpreserve::explanation ex(parsed, derivations, true);
    fdpreserve::write_report(
        text, "\n", [&](std::string_view piece) { report += piece; },
        [&] { return ex.preserved(); });
    const fdpreserve::lossless_result join = fdpreserve::test_lossless(
        parsed, &dropped, ex.preserved(), ex.closure_rules(), true);
    const fdpreserve::repair_plan plan = fdpreserve::plan_repairs(parsed, ex);
    std::optional<fdpreserve::key_repair> key;
    std::vector<std::string_view> left_out;
    if (!join.lossless) {
      left_out = fdpreserve::left_out_names(text, names);
      key = fdpreserve::repair_join(parsed, plan, &dropped, left_out,
                                    ex.closure_rules());
    }
    std::optional<fdpreserve::normal_form_report> forms;
    if (normal_forms) {
      forms = fdpreserve::analyse_normal_forms(text, parsed, names, map,
                                               ex.closure_rules(), derivations);
    }
    fdpreserve::write_explanation(
        map, parsed, names, ex, {true, derivations},
        [&](std::string_view piece) { explained += piece; }, &join, &plan,
        key ? &*key : nullptr, forms ? &*forms : nullptr);
    return ex.preserved() ? 1 : 0;
  } catch (const std::exception&) {
    report.clear();
    explained.clear();
    return -1;
  }
}

EMSCRIPTEN_KEEPALIVE const char* fdp_report() { return report.data(); }
EMSCRIPTEN_KEEPALIVE std::size_t fdp_report_size() { return report.size(); }
EMSCRIPTEN_KEEPALIVE const char* fdp_explanation() { return explained.data(); }
EMSCRIPTEN_KEEPALIVE std::size_t fdp_explanation_size() {
  return explained.size();
}

}  // extern "C"
