#include "schema_index.h"

#include <gtest/gtest.h>

#include <string>

#include "printers.h"

namespace fdpreserve {
namespace {

// Attribute ids of single-letter names are 0, 1, ... in the order of first
// appearance in d.
std::span<const attr_id> ids(std::initializer_list<attr_id> list) {
  static std::vector<attr_id> store;
  store.assign(list);
  return store;
}

std::uint64_t constant_set_hash(std::span<const attr_id>, std::uint64_t) {
  return 0x1234567800000000u;
}

TEST(SchemaIndex, SchemasOfAnAttribute) {
  const interned_input in = intern({{"A", "B"}, {"B", "C"}, {"B"}}, {});
  const schema_index index(in);
  EXPECT_EQ(index.schemas_of(0).size(), 1u);
  ASSERT_EQ(index.schemas_of(1).size(), 3u);
  EXPECT_EQ(index.schemas_of(1)[2], schema_id{2});
  EXPECT_TRUE(index.schemas_of(2).size() == 1 &&
              index.schemas_of(2)[0] == schema_id{1});
}

TEST(SchemaIndex, Holding) {
  // A=0, B=1, C=2, D=3, E=4.
  const decomposition d = {
      {"A", "B"}, {"B", "C", "D"}, {"A", "C"}, {"E"}, {"C", "D"}};
  const struct {
    std::vector<attr_id> lhs;
    attr_id rhs;
    std::optional<schema_id> expected;
  } cases[] = {
      {{0}, 1, schema_id{0}},     // exactly a sub-schema
      {{1}, 0, schema_id{0}},     // either side
      {{1}, 2, schema_id{1}},     // inside a larger one
      {{1, 3}, 2, schema_id{1}},  // a larger left side
      {{0}, 3, std::nullopt},     // never together
      {{0, 1}, 2, std::nullopt},  // each pair is, not all three
      {{}, 4, schema_id{3}},      // empty left side
      {{}, 0, schema_id{0}},
      // Exactly sub-schema 4, but sub-schema 1 holds them first.
      {{2}, 3, schema_id{1}},
  };
  for (std::uint64_t seed : {1u, 99u}) {
    for (auto hash : {&schema_index::default_hash, &constant_set_hash}) {
      const interned_input in = intern(d, {});
      const schema_index index(in, seed, hash);
      for (const auto& c : cases) {
        // Any holder will do for holding(); the first is first_holding()'s.
        EXPECT_EQ(index.holding(c.lhs, c.rhs).has_value(),
                  c.expected.has_value())
            << ::testing::PrintToString(c.lhs) << " -> " << c.rhs;
        EXPECT_EQ(index.first_holding(c.lhs, c.rhs), c.expected)
            << ::testing::PrintToString(c.lhs) << " -> " << c.rhs
            << (hash == &constant_set_hash ? " (every hash equal)" : "");
      }
    }
  }
  // Without the exact-set table, the same answers.
  const interned_input in = intern(d, {});
  const schema_index index(in, schema_index::first_only);
  for (const auto& c : cases) {
    EXPECT_EQ(index.holding(c.lhs, c.rhs).has_value(), c.expected.has_value())
        << ::testing::PrintToString(c.lhs) << " -> " << c.rhs;
    EXPECT_EQ(index.first_holding(c.lhs, c.rhs), c.expected)
        << ::testing::PrintToString(c.lhs) << " -> " << c.rhs
        << " (first only)";
  }
}

// holding() takes the first sub-schema of exactly the names asked for, else
// the first that holds them: by the exact-set table when each name is in
// many sub-schemas, by a scan when one is in few.
TEST(SchemaIndex, HoldingPrefersTheExactSet) {
  for (const int shared : {3, 12}) {
    decomposition d;
    for (int i = 0; i < shared; ++i)
      d.push_back({"K", "L", "X" + std::to_string(i)});
    d.push_back({"L", "K"});
    d.push_back({"K", "L"});
    const interned_input in = intern(d, {});
    for (auto hash : {&schema_index::default_hash, &constant_set_hash}) {
      const schema_index index(in, 7, hash);
      const auto k = static_cast<attr_id>(0), l = static_cast<attr_id>(1);
      EXPECT_EQ(index.holding(ids({k}), l),
                schema_id{static_cast<std::uint32_t>(shared)})
          << shared << " sub-schemas";
      EXPECT_EQ(index.first_holding(ids({k}), l), schema_id{0}) << shared;
    }
    // Without the table, holding() finds the exact set by a scan.
    const schema_index scanning(in, schema_index::first_only);
    const auto k = static_cast<attr_id>(0), l = static_cast<attr_id>(1);
    EXPECT_EQ(scanning.holding(ids({k}), l),
              schema_id{static_cast<std::uint32_t>(shared)})
        << shared << " sub-schemas, first only";
    EXPECT_EQ(scanning.first_holding(ids({k}), l), schema_id{0}) << shared;
  }
}

TEST(SchemaIndex, LargeSubSchemaSetsEverySignatureBit) {
  // A sub-schema of 300 names sets nearly every bit of a 64-bit signature,
  // so only the exact membership tests tell what it does not hold.
  decomposition d(1);
  for (int i = 0; i < 300; ++i)
    d[0].push_back(std::to_string(i).insert(0, 1, 'N'));
  d.push_back({"Y", "Z"});
  const interned_input in = intern(d, {});
  const schema_index index(in);
  const attr_id y = 300;
  for (attr_id n = 0; n < 300; n += 7) {
    EXPECT_EQ(index.holding(ids({n}), y), std::nullopt) << "N" << n << " -> Y";
    EXPECT_EQ(index.holding(ids({y}), n), std::nullopt) << "Y -> N" << n;
    EXPECT_EQ(index.holding(ids({n, y}), n + 1), std::nullopt);
    EXPECT_EQ(index.holding(ids({n}), n + 1), schema_id{0});
  }
}

TEST(SchemaIndex, HoldersOfALeftSide) {
  // A=0, B=1, C=2, D=3.
  const interned_input in =
      intern({{"A", "B"}, {"A", "C"}, {"A", "B", "D"}, {"D"}}, {});
  const schema_index index(in);
  const struct {
    std::vector<attr_id> lhs;
    std::vector<schema_id> holders;
  } cases[] = {
      {{}, {schema_id{0}, schema_id{1}, schema_id{2}, schema_id{3}}},
      {{0}, {schema_id{0}, schema_id{1}, schema_id{2}}},
      {{0, 1}, {schema_id{0}, schema_id{2}}},
      {{1, 3}, {schema_id{2}}},
      {{2, 3}, {}},
  };
  std::vector<schema_id> out;
  for (const auto& c : cases) {
    index.holders(c.lhs, out);
    EXPECT_EQ(out, c.holders) << ::testing::PrintToString(c.lhs);
  }
}

TEST(SchemaIndex, EqualSubSchemas) {
  const interned_input in =
      intern({{"A", "B"}, {"B", "A"}, {"A", "B", "B"}}, {});
  for (auto hash : {&schema_index::default_hash, &constant_set_hash}) {
    const schema_index index(in, 5, hash);
    EXPECT_EQ(index.holding(ids({0}), 1), schema_id{0});
    EXPECT_EQ(index.schemas_of(0).size(), 3u);
  }
}

}  // namespace
}  // namespace fdpreserve
