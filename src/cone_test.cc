/*
 * Checks target_cone on hand-written cases and against closure_index on random rules. Both tests
 * turn dependencies over eight letters into interned left sides and lists of them by right side,
 * close a set X for its targets, then replay fired() on a set that starts as X. The replay is
 * needed because close() leaves X as it was and reports only what was added. A false result means
 * that the budget ran out, and nothing is then checked about the targets.
 */
#include "cone.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "closure_index.h"

namespace fdpreserve {
namespace {

// Rules over letters A..H (ids 0..7), by right side.
struct letters {
  explicit letters(const dep_list& f)
      : in(intern({{"A", "B", "C", "D", "E", "F", "G", "H"}}, f)) {
    // Keyed by right side, since close() walks from a target back to the sides that give it: A->B
    // puts the side of A in the list of id 1.
    by_rhs = make_buckets<side_id>(in.attribute_count, [&](auto&& emit) {
      for (dep_id d = 0; d < in.dep_count(); ++d)
        emit(in.dep_rhs[d], in.dep_lhs[d]);
    });
  }
  id_set set_of(const std::string& s) const {
    id_set z(in.attribute_count);
    for (char c : s) z.insert(static_cast<attr_id>(c - 'A'));
    return z;
  }
  interned_input in;
  buckets<side_id> by_rhs;
};

// Sorted, so that the order in which names joined the set does not matter to a comparison.
std::string sorted_letters(const id_set& z) {
  std::string out;
  for (attr_id a : z.members()) out += static_cast<char>('A' + a);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(TargetCone, DecidesFromTheRulesThatMatter) {
  const struct {
    const char* what;
    dep_list f;
    // x is in alphabetical order without repeats, because it is compared with sorted_letters()
    // after the call.
    std::string x, targets;
    // A rule costs one plus the size of its left side. In the last case three rules of one name
    // each come to 6, so a budget of 5 fails at the third.
    std::uint64_t budget;
    const char* z;  // after close(), or nullptr: over budget
  } cases[] = {
      // A has a rule to each of B..F; only A->B matters for G.
      {"a key's other rules stay out",
       {{{"A"}, "B"},
        {{"A"}, "C"},
        {{"A"}, "D"},
        {{"A"}, "E"},
        {{"A"}, "F"},
        {{"B", "H"}, "G"}},
       "AH",
       "G",
       100,
       "ABGH"},
      {"not derived", {{{"A", "B"}, "C"}, {{"D"}, "B"}}, "A", "C", 100, "A"},
      {"a cycle back to a needed name",
       {{{"A"}, "B"}, {{"B"}, "C"}, {{"C"}, "B"}, {{"C", "A"}, "D"}},
       "A",
       "D",
       100,
       "ABCD"},
      {"a target in X", {{{"B"}, "A"}}, "A", "A", 0, "A"},
      {"over budget",
       {{{"A"}, "B"}, {{"B"}, "C"}, {{"C"}, "D"}},
       "A",
       "D",
       5,
       nullptr},
  };
  for (const auto& c : cases) {
    const letters l(c.f);
    const id_set x = l.set_of(c.x);
    target_cone cone(l.in.attribute_count);
    std::vector<attr_id> targets;
    for (char t : c.targets) targets.push_back(static_cast<attr_id>(t - 'A'));
    const bool decided =
        cone.close(l.in.left_sides, l.by_rhs, targets, c.budget, x);
    EXPECT_EQ(decided, c.z != nullptr) << c.what;
    EXPECT_EQ(sorted_letters(x), c.x) << c.what << ": X changed";
    if (decided) {
      id_set z = l.set_of(c.x);
      for (const auto& [side, b] : cone.fired()) {
        // Each rule fires from what X and the rules before it give.
        EXPECT_TRUE(z.contains_all(l.in.left_sides[side])) << c.what;
        EXPECT_TRUE(z.insert(b)) << c.what << ": added twice";
      }
      EXPECT_EQ(sorted_letters(z), c.z) << c.what;
    }
  }
}

// On random rules, a decided cone reaches each target exactly when the
// whole closure does.
TEST(TargetCone, AgreesWithTheWholeClosure) {
  std::mt19937 rng(20261221);
  auto below = [&](int n) {
    return std::uniform_int_distribution<int>(0, n - 1)(rng);
  };
  int decided = 0, derived = 0;
  for (int n = 0; n < 3000; ++n) {
    dep_list f;
    for (int r = below(12); r > 0; --r) {
      attr_list lhs;
      // One to three letters, perhaps repeated, so no left side here is empty.
      for (int k = below(3); k >= 0; --k)
        lhs.push_back(std::string(1, static_cast<char>('A' + below(8))));
      f.push_back({lhs, std::string(1, static_cast<char>('A' + below(8)))});
    }
    const letters l(f);
    std::string x;
    for (int k = below(3); k >= 0; --k) x += static_cast<char>('A' + below(8));
    const attr_id target = static_cast<attr_id>(below(8));
    std::vector<rule> rules;
    for (dep_id d = 0; d < l.in.dep_count(); ++d)
      rules.push_back({l.in.dep_lhs[d], l.in.dep_rhs[d]});
    closure_index all(l.in.left_sides, l.in.attribute_count, rules);
    id_set whole = l.set_of(x);
    all.close(whole, [](attr_id) { return false; });
    id_set z = l.set_of(x);
    target_cone cone(l.in.attribute_count);
    const std::uint64_t budget = static_cast<std::uint64_t>(below(40));
    if (!cone.close(l.in.left_sides, l.by_rhs, std::span(&target, 1), budget,
                    z)) {
      continue;
    }
    for (const auto& [side, b] : cone.fired()) {
      ASSERT_TRUE(z.contains_all(l.in.left_sides[side]));
      z.insert(b);
    }
    ++decided;
    derived += whole.contains(target);
    ASSERT_EQ(z.contains(target), whole.contains(target))
        << "X " << x << ", target " << static_cast<char>('A' + target);
    // Checked one way only: the cone may leave out names of the whole closure that the target does
    // not need.
    for (attr_id a : z.members()) ASSERT_TRUE(whole.contains(a));
  }
  // Without these floors the test could pass with nearly every round over budget, or with hardly a
  // target reached.
  EXPECT_GT(decided, 1000);
  EXPECT_GT(derived, 300);
}

}  // namespace
}  // namespace fdpreserve
