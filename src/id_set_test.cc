/*
 * Checks that id_set refuses duplicates, keeps insertion order, empties fully and can grow while
 * walked.
 */
#include "id_set.h"

#include <gtest/gtest.h>

#include <vector>

namespace fdpreserve {
namespace {

TEST(IdSet, InsertContainsClear) {
  id_set s(10);
  EXPECT_TRUE(s.insert(3));
  EXPECT_TRUE(s.insert(0));
  EXPECT_FALSE(s.insert(3));
  EXPECT_TRUE(s.contains(0));
  EXPECT_FALSE(s.contains(9));
  EXPECT_EQ(std::vector<std::uint32_t>(s.members().begin(), s.members().end()),
            (std::vector<std::uint32_t>{3, 0}));
  // Two members against one 64-bit word: clear() fills the whole array here.
  s.clear();
  EXPECT_FALSE(s.contains(3));
  EXPECT_EQ(s.size(), 0u);
  EXPECT_TRUE(s.insert(3));
}

TEST(IdSet, MembersInsertedDuringAWalkAreWalked) {
  id_set s(8);
  s.insert(1);
  std::vector<std::uint32_t> seen;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // members() is called afresh each round, as an insert may reallocate the list and leave an
    // older span dangling.
    const std::uint32_t a = s.members()[i];
    seen.push_back(a);
    if (a < 7) s.insert(a + 2);
  }
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{1, 3, 5, 7}));
}

}  // namespace
}  // namespace fdpreserve
