#include "repair.h"

#include <gtest/gtest.h>

#include <string>

#include "engine.h"
#include "readers.h"

namespace fdpreserve {
namespace {

// The plan in a short form: each added sub-schema with the dependencies it
// keeps ("{C,D}<-1,2", numbered from 0), each unrepaired dependency with the
// name it needs ("!0:b"), then the join ("key{A}+X" with the names left out,
// "joined" when the added sub-schemas make it lossless, "lossy" when no key
// can help).
std::string render(const std::string& input, bool join) {
  std::vector<std::string_view> names;
  dropped_names dropped;
  interned_input in = parse_input(input, &names, nullptr, &dropped);
  const explanation ex(in, false, true);
  const repair_plan plan = plan_repairs(in, ex);
  std::string out;
  auto add = [&](const std::string& part) {
    out += (out.empty() ? "" : " ") + part;
  };
  auto set = [&](std::span<const attr_id> ids) {
    std::string s = "{";
    for (std::size_t i = 0; i < ids.size(); ++i)
      s += (i > 0 ? "," : "") + std::string(names[ids[i]]);
    return s + "}";
  };
  for (const added_sub_schema& a : plan.added) {
    std::string keeps;
    for (std::size_t k = 0; k < a.keeps.size(); ++k)
      keeps += (k > 0 ? "," : "") + std::to_string(a.keeps[k]);
    add(set(a.names) + "<-" + keeps);
  }
  for (const unrepaired& u : plan.not_repaired)
    add("!" + std::to_string(u.dep) + ":" + std::string(names[u.name]));
  EXPECT_EQ(plan.lost_after, plan.not_repaired.size()) << input;
  if (!join) return out;
  const lossless_result before =
      test_lossless(in, &dropped, ex.preserved(), ex.closure_rules(), false);
  if (before.lossless) return out;
  const std::vector<std::string_view> left_out = left_out_names(input, names);
  const key_repair key =
      repair_join(in, plan, &dropped, left_out, ex.closure_rules());
  if (!key.added) {
    add(key.join.lossless ? "joined" : "lossy");
    return out;
  }
  std::string key_names = "key" + set(key.key);
  for (std::size_t i = 0; i < left_out.size(); ++i)
    key_names += (i > 0 ? "," : "+") + std::string(left_out[i]);
  add(key_names);
  EXPECT_TRUE(key.join.lossless) << input;
  EXPECT_TRUE(key.reduced) << input;
  return out;
}

TEST(Repair, SmallCases) {
  const struct {
    const char* input;
    const char* plan;
  } cases[] = {
      // One sub-schema keeps both lost dependencies.
      {"StudentId,Name\nCourseId,Room\n\nStudentId->Name\nName->Room\n"
       "StudentId,CourseId->Room\n",
       "{Name,Room}<-1,2 key{StudentId,CourseId}"},
      // {C,D} keeps A,B->D too: smaller than {A,B,D}.
      {"A,B,C\nD\n\nA,B->C\nC->D\nA,B->D\n", "{C,D}<-1,2 joined"},
      // A alone derives D.
      {"A,B\nD\n\nA,B->D\nA->D\n", "{A,D}<-0,1 joined"},
      // B derives C, so B alone derives E.
      {"A,B\nB,C\nE\n\nA->B\nB->C\nC,B->E\nA->E\n", "{B,E}<-2,3 joined"},
      // Two targets of one part: one sub-schema.
      {"A\nB\nC\n\nA->B\nA->C\n", "{A,B,C}<-0,1 joined"},
      // Never a sub-schema with a name in none: c is probably mistyped.
      {"A,B\nB,C\n\nA->B\nB->c\nA->C\n", "{A,C}<-2 !1:c lossy"},
      // b is in none, but D is reached and derives C.
      {"A,D\nC\n\nA,b->C\nD->C\nA->D\n", "{C,D}<-0,1 lossy"},
      {"A\nB\n\nA,b->B\n", "!0:b lossy"},
      // Nothing lost: only the key, with the names of no dependency.
      {"A,B,X\nB,C,Y\n\nA->B\n", "key{A}+X,C,Y"},
      {"A,B\nB,C\n\nB->C\n", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render(c.input, true), c.plan) << c.input;
  }
}

}  // namespace
}  // namespace fdpreserve
