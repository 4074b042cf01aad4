#include "closure_index.h"

#include <gtest/gtest.h>

#include <algorithm>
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

}  // namespace
}  // namespace fdpreserve
