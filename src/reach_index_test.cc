/*
 * Checks reach_index on small graphs written out by hand and on two larger ones built in loops. A
 * table of queries runs against an index with the forest and against one of the components alone,
 * so that both ways of building answer from the same edges.
 */
#include "reach_index.h"

#include <gtest/gtest.h>

#include <vector>

namespace fdpreserve {
namespace {

TEST(ReachIndex, Answers) {
  const struct {
    const char* what;
    std::size_t nodes;
    std::vector<std::pair<attr_id, attr_id>> edges;
    attr_id from, to;
    bool reaches;    // certainly derived
    bool may_reach;  // not certainly underived
  } cases[] = {
      {"itself", 3, {}, 1, 1, true, true},
      {"no edges", 3, {}, 0, 1, false, false},
      {"chain, forward", 4, {{0, 1}, {1, 2}, {2, 3}}, 0, 3, true, true},
      {"chain, backward", 4, {{0, 1}, {1, 2}, {2, 3}}, 3, 0, false, false},
      {"chain given backwards", 4, {{2, 3}, {1, 2}, {0, 1}}, 1, 3, true, true},
      {"cycle", 3, {{0, 1}, {1, 2}, {2, 0}}, 2, 1, true, true},
      {"into a cycle", 4, {{3, 0}, {0, 1}, {1, 0}}, 3, 1, true, true},
      {"out of a cycle is one way",
       4,
       {{3, 0}, {0, 1}, {1, 0}},
       1,
       3,
       false,
       false},
      {"tree, other branch", 4, {{0, 1}, {0, 2}, {1, 3}}, 2, 3, false, true},
      {"tree, down", 4, {{0, 1}, {0, 2}, {1, 3}}, 0, 3, true, true},
  };
  // "tree, other branch" expects may_reach to be true although 2 does not derive 3: it holds
  // because 3's component gets a number no higher than 2's. Another valid numbering could turn
  // that into false, so this case pins the traversal order too.
  for (const auto& c : cases) {
    const reach_index index(c.nodes, c.edges);
    EXPECT_EQ(index.reaches(c.from, c.to), c.reaches) << c.what;
    EXPECT_EQ(index.may_reach(c.from, c.to), c.may_reach) << c.what;
    // Without the forest: the same components, a yes only within one.
    const reach_index components(c.nodes, c.edges,
                                 reach_index::parts::components);
    // Compares the numbers themselves, not just which attributes share one, since may_reach()
    // orders by them.
    for (attr_id a = 0; a < c.nodes; ++a) {
      EXPECT_EQ(components.component(a), index.component(a)) << c.what;
    }
    EXPECT_EQ(components.may_reach(c.from, c.to), c.may_reach) << c.what;
    // With no forest a yes needs equal components, so "chain, forward" is expected to be false
    // here though c.reaches is true.
    EXPECT_EQ(components.reaches(c.from, c.to),
              index.component(c.from) == index.component(c.to))
        << c.what;
  }
}

TEST(ReachIndex, EquivalentNamesShareAComponent) {
  std::vector<std::pair<attr_id, attr_id>> edges;
  for (attr_id s = 1; s < 100; ++s) {
    edges.push_back({0, s});
    edges.push_back({s, 0});
  }
  // Attributes 0 to 99 form one component through 0; 100 has no edge and stays alone.
  const reach_index index(101, edges);
  EXPECT_EQ(index.component(5), index.component(77));
  EXPECT_NE(index.component(5), index.component(100));
  EXPECT_TRUE(index.reaches(42, 17));
}

TEST(ReachIndex, ALongChainNeedsNoRecursion) {
  std::vector<std::pair<attr_id, attr_id>> edges;
  const attr_id n = 1000000;
  for (attr_id i = 0; i + 1 < n; ++i) edges.push_back({i, i + 1});
  // A search with one call frame per node would go a million deep here.
  const reach_index index(n, edges);
  EXPECT_TRUE(index.reaches(3, n - 1));
  EXPECT_FALSE(index.may_reach(n - 1, 3));
}

}  // namespace
}  // namespace fdpreserve
