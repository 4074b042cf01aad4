#include "growth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "derivation.h"
#include "engine.h"
#include "readers.h"
#include "shapes.h"

namespace fdpreserve {
namespace {

// An input file, parsed, with a growth over its whole dependency list and
// an empty K.
struct grown {
  explicit grown(std::string input, bool every_lost = false)
      : text(std::move(input)),
        in(parse_input(text, &names)),
        schemas(in),
        known(in.left_sides, in.attribute_count, {}),
        g(in, schemas, known, all_rules(in), every_lost) {}

  static std::vector<rule> all_rules(const interned_input& in) {
    std::vector<rule> rules;
    for (dep_id d = 0; d < in.dep_count(); ++d) {
      rules.push_back({in.dep_lhs[d], in.dep_rhs[d]});
    }
    return rules;
  }
  std::vector<attr_id> ids(const std::vector<std::string>& of) const {
    std::vector<attr_id> out;
    out.reserve(of.size());
    for (const std::string& n : of) {
      const auto at = std::find(names.begin(), names.end(), n);
      if (at == names.end()) throw std::invalid_argument("no name " + n);
      out.push_back(static_cast<attr_id>(at - names.begin()));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> reached() const {
    std::vector<std::string> out;
    for (attr_id a : g.reached().members()) out.emplace_back(names[a]);
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string text;  // which names view
  std::vector<std::string_view> names;
  interned_input in;
  schema_index schemas;
  closure_index known;
  growth g;
};

TEST(Growth, ReachesTargetsOrAllThatItCan) {
  const struct {
    const char* what;
    std::string input;
    std::vector<std::string> lhs, targets;
    bool reached;
    std::vector<std::string> z_star;  // when not reached
  } cases[] = {
      {"step by step", "A,B\nB,C\n\nA->B\nB->C\n", {"A"}, {"C"}, true, {}},
      {"lost: nothing holds B with C",
       "A,B\nA,C\n\nA->B\nB->C\n",
       {"B"},
       {"C"},
       false,
       {"B"}},
      {"a step closes through a name in no sub-schema",
       "A,B\nB,C\n\nA->X\nX->B\nB->C\n",
       {"A"},
       {"C"},
       true,
       {}},
      {"lost after growing",
       "A,B\nB,C\nD,E\n\nA->B\nB->C\nC->D\n",
       {"A"},
       {"D"},
       false,
       {"A", "B", "C"}},
      {"what the empty set derives, in a sub-schema that holds it",
       "B\nB,C\n\n->B\nB->C\nA->A\n",
       {"A"},
       {"C"},
       true,
       {}},
      {"several targets, one lost",
       "A,B\nB,C\n\nA->B\nB->C\nA->D\n",
       {"A"},
       {"C", "D"},
       false,
       {"A", "B", "C"}},
  };
  for (const auto& c : cases) {
    grown x(c.input);
    EXPECT_EQ(x.g.grow(x.ids(c.lhs), x.ids(c.targets)), c.reached) << c.what;
    if (!c.reached) {
      EXPECT_EQ(x.reached(), c.z_star) << c.what;
    }
  }
}

TEST(Growth, LearnedRulesWaitForCommitWhenEveryLostOneIsWanted) {
  grown x("A,B\nB,C\n\nA->B\nB->C\n", true);
  ASSERT_TRUE(x.g.grow(x.ids({"A"}), x.ids({"C"})));
  // Nothing is in K until the growth's rules are committed.
  EXPECT_FALSE(x.g.close_under_known(x.ids({"A"}), x.ids({"C"})));
  x.g.commit_learned();
  EXPECT_TRUE(x.g.close_under_known(x.ids({"A"}), x.ids({"C"})));
}

// What a growth counts per sub-schema (its part, its last step) starts afresh
// in the next growth: a large sub-schema stepped with two names before is not
// put off as stepped already, behind the 40 sub-schemas of a popular name.
TEST(Growth, EachGrowthCountsItsSubSchemasAfresh) {
  std::string text = "X,A1,Y", names = "A1,H,C";
  for (int i = 0; i < 17; ++i) {
    text += ",R" + std::to_string(i);
    names += ",R" + std::to_string(i);
  }
  for (int i = 0; i < 40; ++i) {
    text += "\nH,U" + std::to_string(i);
    names += ",U" + std::to_string(i);
  }
  // The last line only names what the sub-schemas hold.
  text += "\nB,C\n\nX->B\nB->Y\n" + names + "->C\n";
  grown after(text, true), fresh(text, true);
  ASSERT_TRUE(after.g.grow(after.ids({"A1", "X"}), after.ids({"Y"})));
  const std::uint64_t before = after.g.work().steps;
  ASSERT_TRUE(after.g.grow(after.ids({"H", "X"}), after.ids({"Y"})));
  ASSERT_TRUE(fresh.g.grow(fresh.ids({"H", "X"}), fresh.ids({"Y"})));
  EXPECT_EQ(fresh.g.work().steps, 1u);
  EXPECT_EQ(after.g.work().steps - before, fresh.g.work().steps);
}

// The work of the whole test on a bench shape: sub-schemas scanned, closure
// entries visited, sub-schemas stepped and their members scanned.
std::uint64_t work_on(const std::string& shape, std::size_t size,
                      bool every_lost) {
  const interned_input in =
      parse_input(*fdpreserve_bench::shape_input(shape, size));
  engine_work w;
  if (every_lost) {
    analyse(in, nullptr, &w);
  } else {
    preserves(in, &w);
  }
  return w.schema_scans + w.closure_entries + w.growth.steps + w.growth.members;
}

// Each shortcut of the engine keeps one shape near linear: without it the
// work grows with the square of the size (or worse), which a fourfold size
// shows as 16 times the work. Counted, not timed.
TEST(Growth, WorkStaysNearLinearOnEveryShape) {
  const struct {
    const char* shape;
    std::size_t size;
    bool every_lost;
    const char* guard;
  } cases[] = {
      {"derived", 4000, false,
       "step 2: each side's closure stops at its own targets"},
      {"hub", 400, false, "the closure under K and the steps take turns"},
      {"path", 400, false, "a growth that K ends is not first closed whole"},
      {"nogain", 300, false, "the closure of the whole set rules steps out"},
      {"chain", 2000, false, "unit rules answer chains"},
      {"keyeq", 2000, false, "unit components of equivalent names"},
      {"prepass", 500, false, "rules inside sub-schemas that imply others"},
      {"longword", 500, false, "step 1: one sub-schema lookup per left side"},
      {"manylost", 4000, true, "lost growths share their work"},
      {"lost", 4000, true, "lost growths share their work"},
      {"pathlost", 400, true, "no closure to its end before a growth is lost"},
      {"keyall", 400, false, "a group waits for its rarest name"},
      {"laststep", 300, false, "equal left sides are grown once"},
      {"manysteps", 300, false, "a step goes on with its part's closure"},
      {"bigschema", 2000, false, "a large sub-schema waits for its part"},
      {"keyfirst", 1000, false,
       "names in many sub-schemas are queued last, cheap leaves apart"},
      {"keytests", 1000, false, "step 2: a small cone decides"},
  };
  for (const auto& c : cases) {
    const std::uint64_t small = work_on(c.shape, c.size, c.every_lost);
    const std::uint64_t large = work_on(c.shape, 4 * c.size, c.every_lost);
    EXPECT_LE(large, 6 * small + 1000)
        << c.shape << " " << c.size << " -> " << 4 * c.size << ": " << small
        << " -> " << large << " (" << c.guard << ")";
  }
}

// A test whose left side has a name of many rules (a key) asks the cone of
// its targets before any closure: on keytests a closure from K would add
// the first names of K's rules (the cone_after of them) before asking it.
TEST(Growth, ATestWithAKeyOnItsSideAsksItsConeFirst) {
  const std::size_t tests = 2000;
  const interned_input in =
      parse_input(*fdpreserve_bench::shape_input("keytests", tests));
  engine_work w;
  EXPECT_TRUE(preserves(in, &w));
  EXPECT_LE(w.closure_entries, 16 * tests);
}

// A step whose short closure does not end waits while the closure under K
// is still going: on bigschema that closure fills the large sub-schema,
// and the step is left nothing to look for, instead of closing the whole
// chain twice more (the grown set's closure and the part's, each holding
// every name).
TEST(Growth, ALongStepWaitsForTheClosureUnderK) {
  const std::size_t names = 4000;
  const interned_input in =
      parse_input(*fdpreserve_bench::shape_input("bigschema", names));
  engine_work w;
  EXPECT_FALSE(preserves(in, &w));
  EXPECT_LE(w.growth.closure_entries, names / 4) << w.growth.steps << " steps";
}

// A lost growth whose closure under K holds the side of a set reached
// before starts from that set and steps only the sub-schemas that other
// names join; the sides are grown in the order of their one-attribute
// rules, so that on a chain of lost links (listed in random order) each
// growth goes on from the one before and the closures under K stay linear
// too.
TEST(Growth, LostGrowthsStartFromTheSetsTheyHold) {
  std::uint64_t steps[2], entries[2];
  for (int i = 0; i < 2; ++i) {
    const interned_input in = parse_input(
        *fdpreserve_bench::shape_input("chainlost", i == 0 ? 200 : 800));
    engine_work w;
    analyse(in, nullptr, &w);
    steps[i] = w.growth.steps + w.growth.members;
    entries[i] = w.closure_entries;
  }
  EXPECT_LE(steps[1], 6 * steps[0]) << steps[0] << " -> " << steps[1];
  EXPECT_LE(entries[1], 6 * entries[0]) << entries[0] << " -> " << entries[1];
}

// The work of deriving every dependency of an input that no single
// sub-schema holds (referring to earlier derivations from refer_from).
std::uint64_t derivation_work_in(const std::string& text,
                                 std::uint64_t refer_from) {
  const interned_input in = parse_input(text);
  const analysis a = analyse(in, nullptr, nullptr, true);
  deriver d(in, a.closure_rules);
  d.refer_from(refer_from);
  std::vector<derivation_step> steps;
  for (dep_id i = 0; i < in.dep_count(); ++i) {
    const std::span<const attr_id> lhs = in.left_sides[in.dep_lhs[i]];
    const attr_id rhs = in.dep_rhs[i];
    if (std::find(lhs.begin(), lhs.end(), rhs) == lhs.end() &&
        !d.holding(lhs, rhs)) {
      d.derive(lhs, rhs, steps);
      d.remember(i, steps);
    }
  }
  return d.work();
}

// The same on a bench shape.
std::uint64_t derivation_work_on(const std::string& shape, std::size_t size,
                                 std::uint64_t refer_from = deriver::no_refer) {
  return derivation_work_in(*fdpreserve_bench::shape_input(shape, size),
                            refer_from);
}

// Derivations too: fourfold inputs, at most six times the work.
TEST(Growth, DerivationWorkStaysNearLinear) {
  const struct {
    const char* shape;
    std::size_t size;
    const char* guard;
  } cases[] = {
      {"keyall", 400, "a closure index over the rules inside sub-schemas"},
      {"keyeq", 500, "a name with a rule to the target ends the derivation"},
      {"laststep", 300, "the target's sub-schemas are tried first"},
      {"hub", 400, "the closure and the steps take turns"},
      {"keyfirst", 1000, "names in many sub-schemas wait"},
      {"keytests", 500, "the cone of the target's rules inside sub-schemas"},
  };
  for (const auto& c : cases) {
    const std::uint64_t small = derivation_work_on(c.shape, c.size);
    const std::uint64_t large = derivation_work_on(c.shape, 4 * c.size);
    EXPECT_LE(large, 6 * small + 1000)
        << c.shape << " " << c.size << " -> " << 4 * c.size << ": " << small
        << " -> " << large << " (" << c.guard << ")";
  }
}

// Lost dependencies A->Li to names on no left side (each a sub-schema of
// its own, as discovered dependencies that nothing derives): the steps'
// closures leave their rules out, and ask them only in a sub-schema that
// holds their right side, so each growth from A costs the same however
// many there are.
TEST(Growth, DerivationStepsLeaveOutRulesToLeaves) {
  auto leaves = [](int k) {
    std::string schemas = "A,B\nB,C\n", deps;
    for (int i = 0; i < k; ++i) {
      schemas += "L" + std::to_string(i) + "\n";
      deps += "A->L" + std::to_string(i) + "\n";
    }
    return schemas + "\n" + deps + "A->X\nX->B\nB->C\nA->C\n";
  };
  const std::uint64_t small =
      derivation_work_in(leaves(100), deriver::no_refer);
  const std::uint64_t large =
      derivation_work_in(leaves(400), deriver::no_refer);
  EXPECT_LE(large, 6 * small) << small << " -> " << large;
}

// Many rules inside sub-schemas of their own to one name, each the step of
// a derivation: each step names a sub-schema that holds what it gains and
// a part of what was reached (nothing follows from the empty set here),
// among rules that share their right side (and the deriver's memory of
// where the last rules asked for hold, whose slots they share).
TEST(Growth, DerivationStepsNameTheirOwnSubSchema) {
  std::string schemas = "Z,W\n", deps;
  for (int i = 0; i < 3000; ++i) {
    const std::string x = "X" + std::to_string(i);
    schemas += x + ",A\n";
    deps += x;
    deps += "->A\n";
    deps += x;
    deps += ",Z->A\n";
  }
  const interned_input in = parse_input(schemas + "\n" + deps);
  const analysis a = analyse(in, nullptr, nullptr, true);
  deriver d(in, a.closure_rules);
  std::vector<derivation_step> steps;
  std::size_t derived = 0;
  for (dep_id i = 0; i < in.dep_count(); ++i) {
    const std::span<const attr_id> lhs = in.left_sides[in.dep_lhs[i]];
    if (lhs.size() < 2) continue;
    ASSERT_TRUE(d.derive(lhs, in.dep_rhs[i], steps));
    ++derived;
    for (const derivation_step& step : steps) {
      const std::span<const attr_id> r = in.schema(step.schema);
      auto held = [&](attr_id x) {
        return std::find(r.begin(), r.end(), x) != r.end();
      };
      ASSERT_TRUE(!step.part.empty() &&
                  std::all_of(step.part.begin(), step.part.end(), held) &&
                  std::all_of(step.gained.begin(), step.gained.end(), held))
          << "dependency " << i << ": sub-schema " << index_of(step.schema);
    }
  }
  EXPECT_EQ(derived, 3000u);
}

// A test's left side with a key (a name with a rule of it alone to each of
// many names): the cone of the target's rules is asked before the closure,
// which would add the key's right sides one by one until the one that leads
// to the target (a few dozen entries per derivation).
TEST(Growth, DerivationsFromAKeyAskTheConeFirst) {
  const std::size_t n = 2000;
  const std::uint64_t work = derivation_work_on("keytests", n);
  EXPECT_LE(work, 12 * n) << work;
}

// Derivations along a path (link j's back dependency derives through the
// j links before it): each refers to the one before after a step of its
// own, so the work stays near-linear (16 times for fourfold inputs when
// each grows down the whole path).
TEST(Growth, DerivationsAlongAPathReferToTheOneBefore) {
  const std::uint64_t small = derivation_work_on("path", 100, 16);
  const std::uint64_t large = derivation_work_on("path", 400, 16);
  EXPECT_LE(large, 6 * small + 1000) << small << " -> " << large;
}

// Derivations of other targets that go along the path (Aj->Tj, through
// A0 and {A1,Tj}) refer to the derivation of Aj->A0 above instead of
// walking the path again: the work stays near-linear (16 times for
// fourfold inputs when each walks it).
TEST(Growth, DerivationsOfOtherTargetsAlongAPathReferToo) {
  auto input = [](int n) {
    auto a = [](int i) { return "A" + std::to_string(i); };
    std::string schemas, deps;
    for (int i = 0; i < n; ++i) {
      schemas += a(i) + "," + a(i + 1) + ",D" + std::to_string(i) + "\n";
      deps += a(i) + "->" + a(i + 1) + "\n";
    }
    for (int j = 2; j <= n; ++j) deps += a(j) + "->A0\n";
    for (int j = 2; j <= n; ++j) {
      const std::string t = "T" + std::to_string(j);
      schemas += "A1," + t + "\n";
      deps += "A1->" + t + "\n";
      deps += a(j) + "->" + t + "\n";
    }
    return schemas + "\n" + deps;
  };
  const std::uint64_t small = derivation_work_in(input(100), 16);
  const std::uint64_t large = derivation_work_in(input(400), 16);
  EXPECT_LE(large, 6 * small + 1000) << small << " -> " << large;
}

// Equal left sides on different lines, between others: one growth for all
// of them, in either mode.
TEST(Growth, EqualSidesOnDifferentLinesAreGrownOnce) {
  std::string text = "A,B\nB,C\n\nA->B\nB->C\n";
  for (int i = 0; i < 20; ++i) text += "C->A\nC,B->A\n";
  const interned_input in = parse_input(text);
  for (bool every_lost : {false, true}) {
    engine_work w;
    if (every_lost) {
      EXPECT_TRUE(analyse(in, nullptr, &w).lost.empty());
    } else {
      EXPECT_TRUE(preserves(in, &w));
    }
    EXPECT_EQ(w.growth.growths, 2u) << every_lost;
  }
}

// Equal left sides on different lines, whose growth reaches more than K
// alone does: grown once, for all their targets.
TEST(LostRecord, EqualLostSidesAreGrownOnce) {
  std::string text = "X,Y\n\nW->Y\n";
  for (int i = 0; i < 50; ++i) text += "X->W\n";
  // Each line a dependency of its own (the verdict alone reads a repeated
  // word once).
  std::vector<std::string_view> names;
  const interned_input in = parse_input(text, &names);
  engine_work w;
  const analysis a = analyse(in, nullptr, &w);
  EXPECT_EQ(a.lost.size(), 51u);  // W->Y too
  EXPECT_EQ(a.reached_sets.count(), 2u);
  EXPECT_EQ(w.growth.growths, 2u);
}

TEST(LostRecord, AnswersFromReachedSets) {
  // Sides 0 and 1 are {A}, side 2 is {B}; A=0, B=1, C=2, D=3.
  const interned_input in = parse_input("A,B\n\nA->C\nA->D\nB->C\n");
  lost_record record(nullptr);
  id_set z(in.attribute_count);
  z.insert(1);
  z.insert(0);
  const std::vector<attr_id> c{2}, d{3}, b{1};
  EXPECT_FALSE(record.equal_reached(z).has_value());
  const std::uint32_t k = record.add_reached(z, in.left_sides[0]);
  record.answer(0, k, c, z);
  id_set other(in.attribute_count);
  other.insert(1);
  EXPECT_FALSE(record.equal_reached(other).has_value());
  other.insert(0);  // the same set, in another order
  ASSERT_EQ(record.equal_reached(other), std::optional<std::uint32_t>(k));
  EXPECT_EQ(record.add_reached(other, in.left_sides[2]), k);
  record.answer(1, k, d, other);
  record.answer(2, k, c, other);
  // A target inside the reached set is not lost.
  record.answer(1, k, b, other);
  ASSERT_EQ(record.lost().size(), 3u);
  const std::vector<std::pair<side_id, attr_id>> expected = {
      {0, 2}, {1, 3}, {2, 2}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const lost_growth& g = record.lost()[i];
    EXPECT_EQ(g.side, expected[i].first) << i;
    const std::span<const attr_id> missed = missed_of(g, record.missed());
    EXPECT_EQ(std::vector<attr_id>(missed.begin(), missed.end()),
              std::vector<attr_id>{expected[i].second})
        << i;
    EXPECT_EQ(g.reached, k) << i;
  }
  ASSERT_EQ(record.reached_sets().count(), 1u);
  std::vector<attr_id> members;
  record.reached_sets().members(k, members);
  EXPECT_EQ(members, (std::vector<attr_id>{0, 1}));
}

// A reached set that holds the side of one recorded before holds all that
// one reached: it is kept as that one and what it adds, the largest such.
TEST(LostRecord, SetsShareTheSetsTheyContain) {
  // Sides: {A4}, {A2}, {A3}, {A0}, {A1,A5}.
  std::vector<std::string_view> names;
  const interned_input in = parse_input(
      "A0,A1,A2,A3,A4,A5\n\nA4->X\nA2->X\nA3->X\nA0->X\nA1,A5->X\n", &names);
  auto id = [&](int i) {
    const std::string name = "A" + std::to_string(i);
    return static_cast<attr_id>(std::find(names.begin(), names.end(), name) -
                                names.begin());
  };
  auto set_of = [&](std::initializer_list<int> ids) {
    id_set z(in.attribute_count);
    for (int i : ids) z.insert(id(i));
    return z;
  };
  lost_record record(nullptr);
  const shared_sets& sets = record.reached_sets();
  auto add = [&](std::initializer_list<int> ids, side_id side) {
    return record.add_reached(set_of(ids), in.left_sides[side]);
  };
  const std::uint32_t k4 = add({4, 5}, 0);
  const std::uint32_t k2 = add({5, 2, 4, 3}, 1);
  const std::uint32_t k3 = add({3, 4, 5}, 2);
  const std::uint32_t k0 = add({0, 1, 2, 3, 4, 5}, 3);
  const std::uint32_t k1 = add({1, 5, 4}, 4);
  EXPECT_EQ(sets.base(k4), shared_sets::none);
  EXPECT_EQ(sets.base(k2), k4);
  EXPECT_EQ(sets.base(k3), k4);  // {A2}'s set is not within it
  EXPECT_EQ(sets.base(k0), k2);  // the largest of k4, k2, k3
  EXPECT_EQ(sets.base(k1), k4);
  const std::vector<std::pair<std::uint32_t, std::vector<int>>> cases = {
      {k4, {4, 5}},
      {k2, {2, 3, 4, 5}},
      {k3, {3, 4, 5}},
      {k0, {0, 1, 2, 3, 4, 5}},
      {k1, {1, 4, 5}}};
  std::vector<attr_id> members, expected;
  for (const auto& [k, ids] : cases) {
    expected.clear();
    for (int i : ids) expected.push_back(id(i));
    std::sort(expected.begin(), expected.end());
    sets.members(k, members);
    EXPECT_EQ(members, expected) << k;
    EXPECT_EQ(sets.size(k), expected.size()) << k;
  }
  EXPECT_EQ(sets.own(k0).size(), 2u);
}

}  // namespace
}  // namespace fdpreserve
