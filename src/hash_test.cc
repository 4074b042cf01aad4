#include "hash.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "shapes.h"

namespace fdpreserve {
namespace {

// The name hash this project used before: a multiply by an odd constant
// and an xor-shift per 8-byte block. Flipping bit 63 of a block's input
// changes the state by exactly bits 63 and 32 whatever the seed, and the
// next block can cancel that.
std::uint64_t multiply_shift_hash(const std::string& name, std::uint64_t seed) {
  auto mix = [](std::uint64_t h) {
    h *= 0xBF58476D1CE4E5B9u;
    return h ^ (h >> 31);
  };
  std::uint64_t h = mix(seed ^ (name.size() * 0x9E3779B97F4A7C15u) ^
                        load_up_to_8(name.data(), name.size()));
  for (std::size_t i = 8; i < name.size(); i += 8) {
    h = mix(h ^ load_up_to_8(name.data() + i, name.size() - i));
  }
  return h ^ (h >> 29);
}

// The names of the bench shape "crafted": 2^(blocks - 1) names of
// 8 * blocks bytes that collide under the hash above for every seed.
std::vector<std::string> crafted_names(std::size_t count) {
  const std::string text = *fdpreserve_bench::shape_input("crafted", count);
  std::vector<std::string> names(1);
  for (char c : text.substr(0, text.find("\n\n"))) {
    if (c == ',' || c == '\n') {
      names.emplace_back();
    } else {
      names.back() += c;
    }
  }
  return names;
}

TEST(KeyedHash, NamesCraftedToCollideDoNot) {
  const std::vector<std::string> names = crafted_names(16);
  ASSERT_EQ(names.size(), 16u);
  for (std::uint64_t seed : {1u, 0x5eedu, 0xFFFFFFFFu}) {
    std::set<std::uint64_t> old_hashes, hashes;
    const keyed_hash key(seed);
    for (const std::string& n : names) {
      old_hashes.insert(multiply_shift_hash(n, seed));
      hashes.insert(key.bytes(n));
    }
    EXPECT_EQ(old_hashes.size(), 1u) << "the crafted names, seed " << seed;
    EXPECT_EQ(hashes.size(), names.size()) << "seed " << seed;
  }
}

TEST(KeyedHash, EveryByteLengthAndSeedCounts) {
  using namespace std::string_literals;
  const keyed_hash a(1), b(2);
  const std::vector<std::string> names = {""s,
                                          "\0"s,
                                          "\0\0"s,
                                          "A"s,
                                          "A\0"s,
                                          "B"s,
                                          "AB"s,
                                          "BA"s,
                                          std::string(16, 'x'),
                                          std::string(17, 'x'),
                                          std::string(16, 'x') + "\0"s,
                                          std::string(32, 'x')};
  std::set<std::uint64_t> seen;
  for (const std::string& n : names) seen.insert(a.bytes(n));
  EXPECT_EQ(seen.size(), names.size());
  EXPECT_NE(a.bytes("A"), b.bytes("A"));
  EXPECT_EQ(a.bytes("A"), keyed_hash(1).bytes("A"));

  const std::vector<std::vector<std::uint32_t>> sets = {
      {}, {0}, {0, 0}, {1}, {0, 1}, {1, 0}, {0, 1, 2, 3}, {0, 1, 2, 3, 0}};
  seen.clear();
  for (const auto& s : sets) seen.insert(a.ids(s));
  EXPECT_EQ(seen.size(), sets.size());
  EXPECT_NE(a.ids(sets[6]), b.ids(sets[6]));
}

}  // namespace
}  // namespace fdpreserve
