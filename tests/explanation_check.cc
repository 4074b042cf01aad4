/*
 * Replays an explainer's answers against the oracle functions and returns the first mismatch as
 * text, or an empty string when there is none. For each dependency the oracle's growth decides
 * whether it is kept, and the kind of the explanation then picks the test. A derivation in steps
 * goes to replay_problem, which rebuilds the grown set from the left side. The indexes found lost
 * on the way are compared at the end with the explainer's own list and verdict.
 */
#include "explanation_check.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "oracle.h"

namespace fdpreserve {

namespace {

// Comparing as sets leaves order and repeats out of the reached-set test.
std::set<std::string> as_set(const attr_list& names) {
  return {names.begin(), names.end()};
}

bool within(const attr_list& a, const attr_list& b) {
  return oracle::resze(a, b);
}

// Empty when the step list derives f[i].rhs from f[i].lhs: each step's part
// lies in the grown set and in its sub-schema, and what it gains lies in
// that sub-schema and in the closure of the part under f.
std::string replay_problem(const decomposition& d, const dep_list& f,
                           std::size_t i,
                           const std::vector<growth_step>& steps) {
  // z is carried from step to step, so a part may use what earlier steps gained but nothing gained
  // later.
  attr_list z = f[i].lhs;
  for (std::size_t k = 0; k < steps.size(); ++k) {
    const growth_step& s = steps[k];
    auto fail = [&](const char* what) {
      return "dependency " + std::to_string(i) + ", step " +
             std::to_string(k + 1) + ": " + what;
    };
    if (s.sub_schema >= d.size()) return fail("no such sub-schema");
    const attr_list& r = d[s.sub_schema];
    if (!within(s.part, z)) return fail("the part is not in the grown set");
    if (!within(s.part, r)) return fail("the part is not in the sub-schema");
    if (s.gained.empty()) return fail("gains nothing");
    if (!within(s.gained, r)) return fail("gains outside the sub-schema");
    if (!within(s.gained, oracle::lezart(f, s.part))) {
      return fail("gains what the part's closure lacks");
    }
    // The dependencies it names, fired in order from the part, add what it
    // gains, and each leads to that.
    attr_list fired = s.part;
    for (std::size_t b : s.by) {
      if (b >= f.size()) return fail("names no dependency");
      if (!within(f[b].lhs, fired)) return fail("fires before its left side");
      fired = oracle::uniostr(fired, f[b].rhs);
    }
    if (!within(s.gained, fired)) return fail("its dependencies do not add it");
    attr_list needed = s.gained;
    // Walks the firings backwards from the gain, so each must supply something that the gain or a
    // later firing uses. With A->B then B->C gaining C, needed grows from {C} to {C, B}, which
    // lets A->B pass; an extra A->D would be refused.
    for (std::size_t k2 = s.by.size(); k2-- > 0;) {
      const dep& x = f[s.by[k2]];
      if (!oracle::eleme(x.rhs, needed)) return fail("names one it needs not");
      needed = oracle::unio(needed, x.lhs);
    }
    z = oracle::unio(z, s.gained);
  }
  if (!oracle::eleme(f[i].rhs, z)) {
    return "dependency " + std::to_string(i) +
           ": the steps end without its right side";
  }
  return "";
}

}  // namespace

std::string explanation_problem(const decomposition& d, const dep_list& f) {
  explainer e(d, f);
  std::vector<std::size_t> lost;
  for (std::size_t i = 0; i < f.size(); ++i) {
    const attr_list z = oracle::grow(d, f, f[i].lhs);
    const bool kept = oracle::eleme(f[i].rhs, z);
    if (!kept) lost.push_back(i);
    const dependency_explanation x = e.explain(i);
    using kind = dependency_explanation::kind;
    auto fail = [&](const char* what) {
      return "dependency " + std::to_string(i) + ": " + what;
    };
    // Both sides true is a kept dependency called lost, both false a lost one given a derivation,
    // so equality is the error.
    if ((x.how == kind::lost) == kept) return fail("wrongly lost or kept");
    switch (x.how) {
      case kind::lost:
        if (as_set(x.reached) != as_set(z)) return fail("wrong reached set");
        break;
      case kind::left_side:
        if (!oracle::eleme(f[i].rhs, f[i].lhs)) return fail("not trivial");
        break;
      case kind::sub_schema:
        if (x.sub_schema >= d.size() || !within(f[i].lhs, d[x.sub_schema]) ||
            !oracle::eleme(f[i].rhs, d[x.sub_schema])) {
          return fail("not inside that sub-schema");
        }
        // The answer must be the lowest-numbered sub-schema that holds the whole dependency, not
        // just one that does.
        for (std::size_t r = 0; r < x.sub_schema; ++r) {
          if (within(f[i].lhs, d[r]) && oracle::eleme(f[i].rhs, d[r]))
            return fail("inside an earlier sub-schema");
        }
        break;
      case kind::steps:
        if (std::any_of(d.begin(), d.end(), [&](const attr_list& r) {
              return within(f[i].lhs, r) && oracle::eleme(f[i].rhs, r);
            })) {
          return fail("steps for one that lies inside a sub-schema");
        }
        if (std::string p = replay_problem(d, f, i, x.steps); !p.empty()) {
          return p;
        }
        break;
    }
  }
  // lost was filled in ascending index order and != compares element by element, so the same
  // indexes in another order fail.
  if (e.lost() != lost || lost_dependencies(d, f) != lost) {
    return "wrong lost list";
  }
  if (e.preserved() != lost.empty()) return "wrong verdict";
  return "";
}

}  // namespace fdpreserve
