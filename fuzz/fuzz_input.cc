// Fuzz target: treats its input as an input file, runs the readers, the real
// analysis (also with every shortcut past its threshold) and the plain
// transcription in tests/oracle.cc, and aborts when they disagree on the
// lists read, the verdict or the report; also writes
// the explanation with derivations, whose verdict must be the same and whose
// lost list, reached sets and steps must hold up against the transcription,
// and the join's test, whose verdict must be the plain chase's and whose
// certificate must replay.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine.h"
#include "explain_writer.h"
#include "explanation.h"
#include "explanation_check.h"
#include "fdpreserve.h"
#include "lossless.h"
#include "lossless_check.h"
#include "normal_form.h"
#include "oracle.h"
#include "readers.h"
#include "repair.h"
#include "report.h"
#include "source_map.h"
#include "tuning.h"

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
  {
    // Every shortcut past its threshold, cones asked after one name: the
    // same verdict.
    const fdpreserve::tuning saved = fdpreserve::tuned();
    fdpreserve::tuned() = {0, 0, 0, 1, 1000, 48, 1, 0};
    const bool shortcuts = fdpreserve::preserves(fdpreserve::parse_input(text));
    fdpreserve::tuned() = saved;
    check(shortcuts == verdict, "verdicts with every shortcut taken");
  }
  check(fdpreserve::report_text(text, verdict, "\n") ==
            oracle::report(text, verdict),
        "reports");

  std::vector<std::string_view> interned_names;
  fdpreserve::source_map map;
  const fdpreserve::interned_input parsed =
      fdpreserve::parse_input(text, &interned_names, &map);
  fdpreserve::explanation ex(parsed);
  check(ex.preserved() == verdict, "verdicts of the explanation");
  // The normal forms are bounded by their own limits; on few names the
  // relation's form is checked against the definitions.
  const fdpreserve::normal_form_report forms = fdpreserve::analyse_normal_forms(
      text, parsed, interned_names, map, ex.closure_rules(), true);
  fdpreserve::attr_list whole;
  for (const fdpreserve::attr_list& r : od) whole = oracle::unio(whole, r);
  for (const fdpreserve::dep& x : of)
    whole = oracle::unio(oracle::uniostr(whole, x.rhs), x.lhs);
  if (whole.size() <= 6 && of.size() <= 12 &&
      forms.relation.how == fdpreserve::schema_normal_form::outcome::analysed) {
    check(static_cast<int>(forms.relation.form) ==
              oracle::normal_form_of(whole, of).form,
          "normal forms of the relation");
  }
  std::size_t written = 0;
  for (const bool json : {false, true}) {
    fdpreserve::write_explanation(
        map, parsed, interned_names, ex, {json, true},
        [&](std::string_view piece) { written += piece.size(); }, nullptr,
        nullptr, nullptr, &forms);
  }
  check(written > 0, "explanations");
  // Checking each dependency's growth costs the transcription's worst case
  // on every input, so it gets a smaller share.
  if (n * n * n * static_cast<double>(d.size() + 1) * (names + 1) <=
      oracle_budget / 20) {
    const std::string problem = fdpreserve::explanation_problem(d, f);
    if (!problem.empty()) {
      std::fprintf(stderr, "fuzz_input: explanation: %s\n", problem.c_str());
      std::abort();
    }
  }
  // The join: with the names of no dependency left out, as the tool reads.
  fdpreserve::dropped_names dropped;
  std::vector<std::string_view> join_names;
  fdpreserve::interned_input join_in =
      fdpreserve::parse_input(text, &join_names, nullptr, &dropped);
  std::vector<fdpreserve::rule> rules;
  const bool join_preserved = fdpreserve::preserves(join_in, nullptr, &rules);
  const fdpreserve::lossless_result join =
      fdpreserve::test_lossless(join_in, &dropped, join_preserved, rules, true);
  // The plain chase compares every pair of rows for every dependency.
  const double rows = static_cast<double>(d.size() + 1);
  if ((n + 1) * rows * rows * (names + 1) <= oracle_budget) {
    check(oracle::lossless_join(od, of) == join.lossless, "join verdicts");
    const std::string problem = fdpreserve::lossless_problem(
        join_in, join, join_preserved, &dropped, &od, join_names);
    if (!problem.empty()) {
      std::fprintf(stderr, "fuzz_input: join: %s\n", problem.c_str());
      std::abort();
    }
  }
  // The repairs check themselves (a failed check throws), and a key makes
  // a join of a repaired decomposition lossless.
  const fdpreserve::explanation repaired_ex(join_in, false, true);
  const fdpreserve::repair_plan plan =
      fdpreserve::plan_repairs(join_in, repaired_ex);
  if (!join.lossless) {
    const std::vector<std::string_view> left_out =
        fdpreserve::left_out_names(text, join_names);
    const fdpreserve::key_repair key = fdpreserve::repair_join(
        join_in, plan, &dropped, left_out, repaired_ex.closure_rules());
    check(!key.added || plan.lost_after > 0 || key.join.lossless,
          "a key after the repairs");
  }
  return 0;
}
