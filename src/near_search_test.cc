#include "near_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace fdpreserve {
namespace {

// From every guess, for every value, the position std::partition_point
// finds: in arrays even and lopsided, with runs of equal values, and empty.
TEST(NearSearch, FindsWhatAWholeSearchFindsFromEveryGuess) {
  std::vector<int> lopsided(40, 1);
  lopsided.insert(lopsided.end(), {2, 3, 50, 50, 50, 900});
  const std::vector<std::vector<int>> arrays = {
      {}, {5}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 1, 1, 1}, lopsided};
  for (const std::vector<int>& a : arrays) {
    for (int v = -1; v <= 901; ++v) {
      auto below = [&](int x) { return x < v; };
      const auto expected = std::partition_point(a.begin(), a.end(), below);
      for (std::ptrdiff_t g = 0; g <= std::ssize(a); ++g) {
        const auto found =
            partition_point_near(a.begin(), a.end(), a.begin() + g, below);
        ASSERT_EQ(found - a.begin(), expected - a.begin())
            << "value " << v << ", guess " << g << ", size " << a.size();
      }
    }
  }
}

TEST(NearSearch, EvenGuessStaysInTheArray) {
  EXPECT_EQ(even_guess(0, 0, 10), 10u);
  EXPECT_EQ(even_guess(5, 10, 100), 50u);
  EXPECT_EQ(even_guess(10, 10, 7), 7u);
  EXPECT_LE(even_guess(~std::size_t{0} - 1, ~std::size_t{0}, 3), 3u);
}

}  // namespace
}  // namespace fdpreserve
