#include "closure_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>

#include "printers.h"

namespace fdpreserve {
namespace {

// Names are single letters A..H, whose ids are 0..7 in that order.
interned_input over_letters(const dep_list& f) {
  return intern({{"A", "B", "C", "D", "E", "F", "G", "H"}}, f);
}

std::vector<rule> rules_of(const interned_input& in) {
  std::vector<rule> rules;
  for (dep_id d = 0; d < in.dep_count(); ++d) {
    rules.push_back({in.dep_lhs[d], in.dep_rhs[d]});
  }
  return rules;
}

// The closure of start under f as sorted letters; stops at stop_at when it
// is given.
std::string closure(const dep_list& f, const std::string& start,
                    char stop_at = 0) {
  const interned_input in = over_letters(f);
  closure_index index(in.left_sides, in.attribute_count, rules_of(in));
  id_set z(in.attribute_count);
  for (char c : start) z.insert(static_cast<attr_id>(c - 'A'));
  index.close(z,
              [&](attr_id a) { return 'A' + static_cast<char>(a) == stop_at; });
  std::string out;
  for (attr_id a : z.members()) out += static_cast<char>('A' + a);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ClosureIndex, Closures) {
  const struct {
    const char* what;
    dep_list f;
    std::string start, closure;
  } cases[] = {
      {"no rules", {}, "AB", "AB"},
      {"unit chain", {{{"A"}, "B"}, {{"B"}, "C"}}, "A", "ABC"},
      {"unit chain, other end", {{{"A"}, "B"}, {{"B"}, "C"}}, "B", "BC"},
      {"empty left side fires from nothing",
       {{{}, "C"}, {{"C"}, "D"}},
       "",
       "CD"},
      {"group needs all of its side", {{{"A", "B"}, "C"}}, "A", "A"},
      {"group fires once complete", {{{"A", "B"}, "C"}}, "AB", "ABC"},
      {"group completed by derived names",
       {{{"A"}, "B"}, {{"A", "B"}, "C"}, {{"C", "B"}, "D"}},
       "A",
       "ABCD"},
      {"one side, several right names",
       {{{"A", "B"}, "C"}, {{"A", "B"}, "D"}},
       "AB",
       "ABCD"},
      {"repeated names in a side count once",
       {{{"A", "A", "B"}, "C"}},
       "AB",
       "ABC"},
      {"a group left incomplete", {{{"A", "B", "C"}, "D"}}, "AB", "AB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(closure(c.f, c.start), c.closure)
        << c.what << ": " << ::testing::PrintToString(c.f);
  }
}

TEST(ClosureIndex, CountersStartAfreshInEachClosure) {
  // A group half reached in one closure must not fire in the next.
  const interned_input in = over_letters({{{"A", "B"}, "C"}});
  closure_index index(in.left_sides, in.attribute_count, rules_of(in));
  id_set z(in.attribute_count);
  for (int round = 0; round < 3; ++round) {
    z.clear();
    z.insert(0);  // A
    index.close(z, [](attr_id) { return false; });
    z.clear();
    z.insert(1);  // B
    index.close(z, [](attr_id) { return false; });
    EXPECT_FALSE(z.contains(2)) << "round " << round;
  }
}

// Names on hundreds of left sides: P19 on the most, P0 on the fewest, each
// Pa on 130 + 5a sides with a filler name of its own, and a pair {Pa, Pb}
// for each a < b. Each pair watches its rarer name, so a closure from P19,
// which holds no other Pa, wakes none of them (a count capped too low would
// tie them all and watch the first, P19, waking 19 pairs).
TEST(ClosureIndex, AGroupWatchesItsRarestNameAmongPopularOnes) {
  dep_list f;
  auto p = [](int a) { return "P" + std::to_string(a); };
  for (int a = 19; a >= 0; --a) {  // P19 first: the lowest id
    for (int j = 0; j < 130 + 5 * a; ++j) {
      f.push_back(
          {{p(a), "F" + std::to_string(a) + "_" + std::to_string(j)}, "X"});
    }
  }
  for (int a = 0; a < 20; ++a) {
    for (int b = a + 1; b < 20; ++b) f.push_back({{p(a), p(b)}, "Y"});
  }
  decomposition d(1);
  for (const dep& x : f) {
    d[0].insert(d[0].end(), x.lhs.begin(), x.lhs.end());
  }
  const interned_input in = intern(d, f);
  closure_index index(in.left_sides, in.attribute_count, rules_of(in));
  id_set z(in.attribute_count);
  z.insert(0);  // P19
  index.close(z, [](attr_id) { return false; });
  EXPECT_EQ(z.size(), 1u);
  EXPECT_LE(index.steps(), 2u) << "pairs woken by their most popular name";
}

TEST(ClosureIndex, StopsWhenFound) {
  const dep_list chain = {{{"A"}, "B"}, {{"B"}, "C"}, {{"C"}, "D"}};
  EXPECT_EQ(closure(chain, "A", 'B'), "AB");
  EXPECT_EQ(closure(chain, "A", 'C'), "ABC");
  EXPECT_EQ(closure(chain, "A", 'H'), "ABCD");
}

TEST(ClosureIndex, AddedRulesTakePart) {
  const interned_input in = over_letters({{{"A"}, "B"}});
  closure_index index(in.left_sides, in.attribute_count, rules_of(in));
  const std::vector<attr_id> b{1}, c{2}, bc{1, 2}, d{3}, e{4};
  index.add(b, c);   // B -> C
  index.add(bc, d);  // B,C -> D
  index.add({}, e);  // -> E
  id_set z(in.attribute_count);
  z.insert(0);
  index.close(z, [](attr_id) { return false; });
  std::vector<attr_id> got(z.members().begin(), z.members().end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<attr_id>{0, 1, 2, 3, 4}));
}

// Rules not proven yet take part in the runs on the index's own counters,
// and in runs on counters for proven rules only once prove() says they
// hold: a unit rule, a group's rule beside a proven one of its side, a
// group with none proven, a rule of the empty side. With many groups of A
// first, the groups with A are watched instead of counted.
TEST(ClosureIndex, ProvenOnlyRunsLeaveOutRulesUntilProven) {
  for (const int popular : {0, 40}) {
    dep_list f;
    for (int i = 0; i < popular; ++i) {
      f.push_back({{"A", "X" + std::to_string(i)}, "H"});
    }
    const std::size_t proven = f.size() + 2;
    const dep_list rest = {{{"A"}, "B"}, {{"A", "B"}, "E"}, {{"A", "B"}, "F"},
                           {{"B"}, "C"}, {{"A", "C"}, "D"}, {{}, "G"}};
    f.insert(f.end(), rest.begin(), rest.end());
    const interned_input in = over_letters(f);
    closure_index index(in.left_sides, in.attribute_count, rules_of(in),
                        proven);
    std::uint64_t steps = 0;
    closure_index::counters known(index, true, &steps);
    auto close = [&](closure_index::counters* c) {
      id_set z(in.attribute_count);
      z.insert(0);
      auto never = [](attr_id) { return false; };
      if (c == nullptr) {
        index.close(z, never);
      } else {
        closure_index::run(index, *c, z, never).finish(never);
      }
      std::string out;
      for (attr_id a : z.members()) out += static_cast<char>('A' + a);
      std::sort(out.begin(), out.end());
      return out;
    };
    SCOPED_TRACE(popular);
    EXPECT_EQ(close(nullptr), "ABCDEFG");
    const std::uint64_t index_steps = index.steps();
    EXPECT_EQ(close(&known), "ABE");
    EXPECT_GT(steps, 0u);
    EXPECT_EQ(index.steps(), index_steps) << "counted on the counters'";
    const std::string after[] = {"ABEF", "ABCEF", "ABCDEF", "ABCDEFG"};
    for (std::size_t k = 0; k < 4; ++k) {
      index.prove(proven + k);
      EXPECT_EQ(close(&known), after[k]) << "proven up to rule " << k;
    }
  }
}

TEST(ClosureIndex, ARunInSlicesEndsWhereCloseEnds) {
  const dep_list f = {{{"A"}, "B"}, {{"B"}, "C"},      {{"A", "C"}, "D"},
                      {{"D"}, "E"}, {{"E", "B"}, "F"}, {{}, "G"}};
  const interned_input in = over_letters(f);
  closure_index index(in.left_sides, in.attribute_count, rules_of(in));
  for (std::size_t budget : {1u, 2u, 5u, 100u}) {
    id_set z(in.attribute_count);
    z.insert(0);
    auto never = [](attr_id) { return false; };
    closure_index::run run(index, z, never);
    int slices = 0;
    while (run.advance(budget, never)) ++slices;
    EXPECT_EQ(z.size(), 7u) << "budget " << budget;
    if (budget == 1) {
      EXPECT_GT(slices, 5);
    }
  }
  id_set z(in.attribute_count);
  z.insert(0);
  auto at_d = [](attr_id a) { return a == 3; };
  closure_index::run run(index, z, at_d);
  while (run.advance(1, at_d)) {
  }
  EXPECT_TRUE(run.stopped());
  EXPECT_TRUE(z.contains(3));
  EXPECT_FALSE(z.contains(5));
}

// Rules over 60 names in which name 0 (a key) is on most left sides, so
// that groups are watched rather than counted and members with long lists
// wait; every way of running a closure must end at the plain fixpoint.
TEST(ClosureIndex, EveryWayOfRunningEndsAtTheFixpoint) {
  constexpr int names = 60;
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    dep_list f;
    for (int r = 0; r < 120; ++r) {
      std::set<std::string> lhs;
      if (rng() % 4 != 0) lhs.insert("N0");
      for (unsigned k = rng() % 3; k-- > 0;) {
        lhs.insert("N" + std::to_string(1 + rng() % (names - 1)));
      }
      f.push_back({{lhs.begin(), lhs.end()},
                   "N" + std::to_string(1 + rng() % (names - 1))});
    }
    decomposition d(1);
    for (int a = 0; a < names; ++a) d[0].push_back("N" + std::to_string(a));
    const interned_input in = intern(d, f);
    // Every left side with two right attributes, so that a stop can come
    // between the right attributes of one rule.
    std::vector<rule> all;
    for (const rule& r : rules_of(in)) {
      all.push_back(r);
      all.push_back({r.lhs, static_cast<attr_id>(1 + rng() % (names - 1))});
    }
    auto holds = [&](const id_set& z, std::span<const attr_id> lhs) {
      return std::all_of(lhs.begin(), lhs.end(),
                         [&](attr_id x) { return z.contains(x); });
    };
    auto fixpoint = [&](const id_set& start) {
      std::set<attr_id> z(start.members().begin(), start.members().end());
      for (bool grew = true; grew;) {
        grew = false;
        for (const rule& r : all) {
          const std::span<const attr_id> lhs = in.left_sides[r.lhs];
          if (std::all_of(lhs.begin(), lhs.end(),
                          [&](attr_id x) { return z.count(x) != 0; })) {
            grew = z.insert(r.rhs).second || grew;
          }
        }
      }
      return z;
    };
    auto as_set = [](const id_set& z) {
      return std::set<attr_id>(z.members().begin(), z.members().end());
    };
    // Half the rules given at once, half added later.
    const std::vector<rule> first(all.begin(), all.begin() + 120);
    closure_index index(in.left_sides, in.attribute_count, first);
    // Counters of their own, made before the adds (whose groups wait).
    closure_index::counters beside(index);
    for (std::size_t r = 120; r < all.size(); r += 2) {
      const std::vector<attr_id> rhs = {all[r].rhs, all[r + 1].rhs};
      index.add(in.left_sides[all[r].lhs],
                rhs[0] == rhs[1] ? std::span(rhs).first(1) : std::span(rhs));
    }
    for (int start = 0; start < 4; ++start) {
      id_set z(in.attribute_count);
      z.insert(0);
      z.insert(static_cast<attr_id>(1 + rng() % (names - 1)));
      const std::set<attr_id> expected = fixpoint(z);
      const std::string what =
          "round " + std::to_string(round) + ", start " + std::to_string(start);
      // Whole, told the left side of each rule that fires.
      id_set whole = z;
      bool sources_hold = true;
      index.close(whole, [&](attr_id a, std::span<const attr_id> lhs) {
        const bool is_rule = std::any_of(all.begin(), all.end(), [&](rule r) {
          const std::span<const attr_id> l = in.left_sides[r.lhs];
          return r.rhs == a &&
                 std::equal(l.begin(), l.end(), lhs.begin(), lhs.end());
        });
        sources_hold = sources_hold && is_rule && holds(whole, lhs);
        return false;
      });
      EXPECT_EQ(as_set(whole), expected) << what;
      EXPECT_TRUE(sources_hold) << what;
      // In slices of three entries.
      id_set sliced = z;
      auto never = [](attr_id) { return false; };
      closure_index::run slices(index, sliced, never);
      while (slices.advance(3, never)) {
      }
      EXPECT_EQ(as_set(sliced), expected) << what;
      // Two runs open at once on the index, taking turns: the second on
      // counters of its own.
      id_set one = z, two = z;
      closure_index::run first_run(index, one, never);
      closure_index::run second_run(index, beside, two, never);
      for (bool a = true, b = true; a || b;) {
        if (a) a = first_run.advance(2, never);
        if (b) b = second_run.advance(3, never);
      }
      EXPECT_EQ(as_set(one), expected) << what;
      EXPECT_EQ(as_set(two), expected) << what;
      // Stopped at each name it adds, and resumed.
      id_set stopped = z;
      auto every = [](attr_id) { return true; };
      closure_index::run resumed(index, stopped, every);
      for (int stops = 0; resumed.stopped() && stops < names; ++stops) {
        resumed.resume();
        resumed.finish(every);
      }
      EXPECT_EQ(as_set(stopped), expected) << what;
    }
  }
}

}  // namespace
}  // namespace fdpreserve
