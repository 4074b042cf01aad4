#include "stamps.h"

#include <gtest/gtest.h>

#include "buckets.h"
#include "id_set.h"

namespace fdpreserve {
namespace {

TEST(Stamped, ClearMakesEveryEntryFresh) {
  stamped<std::uint32_t> counts(4);
  EXPECT_EQ(counts.get(2, 7), 7u);
  --counts.get(2, 7);
  EXPECT_EQ(counts.get(2, 7), 6u) << "kept within an epoch";
  EXPECT_TRUE(counts.is_set(2));
  EXPECT_FALSE(counts.is_set(1));
  counts.clear();
  EXPECT_FALSE(counts.is_set(2));
  EXPECT_EQ(counts.get(2, 7), 7u) << "fresh after clear";
  counts.grow(6);
  EXPECT_FALSE(counts.is_set(5));
  EXPECT_TRUE(counts.is_set(2));
}

// Entries set long ago carry small stamps; after 2^32 clears the epochs
// come round to them again, and the wrap must reset them.
// The per-name arrays are many: an entry is its stamp and what it keeps.
TEST(Stamped, AnEntryIsItsStampAndItsValue) {
  EXPECT_EQ(stamped<std::uint32_t>::entry_bytes(), 8u);
  struct two_words {
    std::uint32_t a, b;
  };
  EXPECT_EQ((stamped<std::uint32_t, two_words>::entry_bytes()), 16u);
}

TEST(Stamped, TheWrapForgetsEverything) {
  stamped<std::uint32_t> s(3);
  EXPECT_TRUE(s.set(0));                  // stamped with epoch 1
  s.jump_to_epoch_for_test(0xFFFFFFFFu);  // 2^32 - 2 clears later
  EXPECT_FALSE(s.is_set(0));
  EXPECT_TRUE(s.set(1));
  s.clear();  // wraps
  for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(s.is_set(i)) << i;
  EXPECT_TRUE(s.set(2));
  EXPECT_TRUE(s.is_set(2));
  EXPECT_FALSE(s.set(2));
  s.clear();
  EXPECT_FALSE(s.is_set(2));
}

TEST(IdSet, InsertContainsClear) {
  id_set s(10);
  EXPECT_TRUE(s.insert(3));
  EXPECT_TRUE(s.insert(0));
  EXPECT_FALSE(s.insert(3));
  EXPECT_TRUE(s.contains(0));
  EXPECT_FALSE(s.contains(9));
  EXPECT_EQ(std::vector<std::uint32_t>(s.members().begin(), s.members().end()),
            (std::vector<std::uint32_t>{3, 0}));
  s.clear();
  EXPECT_FALSE(s.contains(3));
  EXPECT_EQ(s.size(), 0u);
  EXPECT_TRUE(s.insert(3));
}

// A set of 200 ids is 4 words: clearing a few members zeroes their words,
// clearing many zeroes them all; either way nothing is left.
TEST(IdSet, ClearForgetsEveryMemberFewOrMany) {
  for (std::uint32_t count : {1u, 3u, 4u, 120u, 200u}) {
    id_set s(200);
    for (std::uint32_t i = 0; i < count; ++i) s.insert((i * 67) % 200);
    s.clear();
    for (std::uint32_t a = 0; a < 200; ++a) {
      EXPECT_FALSE(s.contains(a)) << a << " after clearing " << count;
    }
    EXPECT_TRUE(s.insert(199)) << count;
    EXPECT_EQ(s.size(), 1u) << count;
  }
}

// Flags over 512 ids are 8 words: a clear zeroes the words that hold a
// member (each listed once, however many members it holds), or all of them
// when they are many; either way nothing is left.
TEST(IdFlags, ClearForgetsEveryMemberFewOrMany) {
  for (std::uint32_t count : {1u, 3u, 5u, 100u, 512u}) {
    id_flags s(512);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t a = (i * 131) % 512;
      EXPECT_TRUE(s.insert(a)) << a << " of " << count;
      EXPECT_FALSE(s.insert(a)) << a << " of " << count;
      EXPECT_TRUE(s.contains(a)) << a << " of " << count;
    }
    s.clear();
    for (std::uint32_t a = 0; a < 512; ++a) {
      EXPECT_FALSE(s.contains(a)) << a << " after clearing " << count;
    }
    EXPECT_TRUE(s.insert(511)) << count;
    EXPECT_FALSE(s.contains(0)) << count;
  }
}

TEST(IdSet, MembersInsertedDuringAWalkAreWalked) {
  id_set s(8);
  s.insert(1);
  std::vector<std::uint32_t> seen;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const std::uint32_t a = s.members()[i];
    seen.push_back(a);
    if (a < 7) s.insert(a + 2);
  }
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{1, 3, 5, 7}));
}

TEST(Buckets, GroupsByKeyInGivenOrder) {
  const std::vector<std::pair<int, int>> pairs = {{2, 20}, {0, 1},  {2, 21},
                                                  {0, 2},  {3, 30}, {2, 22}};
  const buckets<int> b = make_buckets<int>(5, [&](auto&& emit) {
    for (const auto& [key, value] : pairs) emit(key, value);
  });
  const std::vector<std::vector<int>> expected = {
      {1, 2}, {}, {20, 21, 22}, {30}, {}};
  ASSERT_EQ(b.keys(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) {
    EXPECT_EQ(std::vector<int>(b[k].begin(), b[k].end()), expected[k])
        << "key " << k;
  }
  const buckets<int> none = make_buckets<int>(0, [](auto&&) {});
  EXPECT_EQ(none.keys(), 0u);
}

}  // namespace
}  // namespace fdpreserve
