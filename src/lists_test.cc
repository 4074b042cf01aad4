/*
 * Checks exact results of the attribute-list helpers, the closure lezart and the preservation test
 * megorzi on small hand-written inputs. Results are compared as sequences, so the order of names
 * and repeated names are part of what is expected. The larger tests walk a table of inputs and
 * answers, and since EXPECT checks do not stop a test, one failing row still lets the later rows
 * run.
 */
#include <gtest/gtest.h>

#include "fdpreserve.h"
#include "printers.h"

namespace fdpreserve {
namespace {

TEST(ListOperations, Table) {
  const struct {
    attr_list a, b;
    // Union keeps a as it stands and appends the names of b that a lacks, so {A} with {C, C} gives
    // {A, C, C}. Intersection follows b's order: {B, A} with {A, B, C} gives {A, B}.
    attr_list unio, metszet;
    // True when each name of a occurs in b in whatever order; an empty a is contained even in an
    // empty b.
    bool resze;
  } cases[] = {
      {{}, {}, {}, {}, true},
      {{"A"}, {}, {"A"}, {}, false},
      {{}, {"A"}, {"A"}, {}, true},
      {{"A", "B"}, {"B", "C"}, {"A", "B", "C"}, {"B"}, false},
      {{"A"}, {"C", "C"}, {"A", "C", "C"}, {}, false},
      {{"A", "A"}, {"A", "B", "A"}, {"A", "A", "B"}, {"A", "A"}, true},
      {{"B", "A"}, {"A", "B", "C"}, {"B", "A", "C"}, {"A", "B"}, true},
      {{""}, {"", "x"}, {"", "x"}, {""}, true},
      {{"a"}, {"A"}, {"a", "A"}, {}, false},
  };
  for (const auto& c : cases) {
    // The three checks below carry no message, so this trace tells which inputs failed.
    SCOPED_TRACE(::testing::PrintToString(c.a) + " " +
                 ::testing::PrintToString(c.b));
    EXPECT_EQ(unio(c.a, c.b), c.unio);
    EXPECT_EQ(metszet(c.a, c.b), c.metszet);
    EXPECT_EQ(resze(c.a, c.b), c.resze);
  }
}

TEST(ListOperations, ElementAndUnionWithOne) {
  // The empty string counts as an ordinary name, found only where it is listed.
  EXPECT_TRUE(eleme("", {"A", ""}));
  EXPECT_FALSE(eleme("", {"A"}));
  EXPECT_FALSE(eleme("A", {}));
  EXPECT_FALSE(eleme("A ", {"A"}));
  EXPECT_EQ(uniostr({"A", "B"}, "B"), (attr_list{"A", "B"}));
  EXPECT_EQ(uniostr({"A", "A"}, "C"), (attr_list{"A", "A", "C"}));
  EXPECT_EQ(uniostr({}, ""), (attr_list{""}));
}

TEST(ListOperations, MinuszRemovesEveryEqualCopy) {
  const dep ab{{"A"}, "B"};
  // Differs from ab only in its left side, so it must survive the removal of ab.
  const dep ab2{{"A", "C"}, "B"};
  const dep ca{{"C"}, "A"};
  EXPECT_EQ(minusz({ab, ca, ab, ab2}, ab), (dep_list{ca, ab2}));
  EXPECT_EQ(minusz({ca}, ab), (dep_list{ca}));
  EXPECT_EQ(minusz({}, ab), (dep_list{}));
  // Left sides compare as lists: order matters for equality.
  EXPECT_EQ(minusz({{{"B", "A"}, "C"}}, {{"A", "B"}, "C"}),
            (dep_list{{{"B", "A"}, "C"}}));
}

TEST(Lezart, OrderIsPassByPass) {
  const struct {
    dep_list f;
    // Left sides are matched by membership: {A, A}->C fires from a single A, and an empty left
    // side fires even from an empty x.
    attr_list x, closure;
  } cases[] = {
      {{}, {}, {}},
      {{{{"A"}, "B"}}, {}, {}},
      {{{{}, "B"}}, {}, {"B"}},
      {{{{"A"}, "B"}, {{"B"}, "C"}}, {"A"}, {"A", "B", "C"}},
      // B->C comes first but fires in the second pass, after A->D.
      {{{{"B"}, "C"}, {{"A"}, "B"}, {{"A"}, "D"}}, {"A"}, {"A", "B", "D", "C"}},
      // X keeps its order and duplicates; derived names are appended once.
      {{{{"A"}, "A"}, {{"A"}, "B"}, {{"A"}, "B"}}, {"A", "A"}, {"A", "A", "B"}},
      {{{{"A", "B"}, "C"}, {{"A"}, "B"}}, {"A"}, {"A", "B", "C"}},
      {{{{"A", "A"}, "C"}}, {"A"}, {"A", "C"}},
      {{{{""}, "E"}, {{"E"}, ""}}, {"E"}, {"E", ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lezart(c.f, c.x), c.closure)
        << "f: " << ::testing::PrintToString(c.f)
        << " x: " << ::testing::PrintToString(c.x);
  }
}

TEST(Megorzi, Examples) {
  const struct {
    const char* name;
    decomposition d;
    dep_list f;
    // For "loses B->C", B's closure {B, C} meets {A, B} only in B and misses {A, C} except for C,
    // which cannot be reached without A or B there, so the answer is false.
    bool preserved;
  } cases[] = {
      {"textbook",
       {{"A", "B"}, {"B", "C"}},
       {{{"A"}, "B"}, {{"B"}, "C"}},
       true},
      {"loses B->C",
       {{"A", "B"}, {"A", "C"}},
       {{{"A"}, "B"}, {{"B"}, "C"}},
       false},
      {"A->B,C", {{"A", "B"}, {"A", "C"}}, {{{"A"}, "B"}, {{"A"}, "C"}}, true},
      {"order inside", {{"B", "A", "C"}}, {{{"A", "B"}, "C"}}, true},
      {"right in left", {}, {{{"A", "B"}, "A"}}, true},
      {"empty left side", {{"A"}}, {{{}, "A"}}, true},
      {"empty left side, no schema", {}, {{{}, "A"}}, false},
      {"nothing to preserve", {}, {}, true},
      {"nothing to preserve, schemas", {{"A"}}, {}, true},
      {"twice", {{"A", "B"}, {"A", "C"}}, {{{"B"}, "C"}, {{"B"}, "C"}}, false},
      {"repeated name", {{"A", "A", "B"}}, {{{"A"}, "B"}}, true},
      {"empty name", {{"", "A"}}, {{{""}, "A"}}, true},
      {"no schemas", {}, {{{"A"}, "B"}}, false},
      // A->C is only derivable through B, which both sub-schemas share.
      {"through two",
       {{"A", "B"}, {"B", "C"}},
       {{{"A"}, "C"}, {{"A"}, "B"}, {{"B"}, "C"}},
       true},
      // The closure runs under the whole list: A->B, B->C project A->C onto
      // A,C.
      {"projected",
       {{"A", "C"}, {"A", "B"}},
       {{{"A"}, "B"}, {{"B"}, "C"}},
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(megorzi(c.d, c.f), c.preserved) << c.name;
  }
}

}  // namespace
}  // namespace fdpreserve
