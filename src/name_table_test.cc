#include "name_table.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace fdpreserve {
namespace {

using namespace std::string_literals;

std::uint64_t constant_name_hash(std::string_view, std::uint64_t) { return 42; }

// Interns names in order and returns their ids.
std::vector<attr_id> ids_of(const std::vector<std::string>& names,
                            std::uint64_t seed, name_table::name_hash hash) {
  name_table table(seed, hash);
  std::vector<attr_id> ids;
  ids.reserve(names.size());
  for (const std::string& n : names) ids.push_back(table.intern(n));
  return ids;
}

TEST(NameTable, EqualBytesEqualIds) {
  const struct {
    const char* what;
    std::vector<std::string> names;
    std::vector<attr_id> ids;
  } cases[] = {
      {"first appearance order", {"B", "A", "B", "C", "A"}, {0, 1, 0, 2, 1}},
      {"the empty name", {"", "A", ""}, {0, 1, 0}},
      {"case and blanks", {"a", "A", " A", "A ", "A"}, {0, 1, 2, 3, 1}},
      // Names that differ only past the first 8 bytes, or only in length.
      {"long, shared prefix",
       {"attribute_000", "attribute_001", "attribute_000", "attribute_0010"},
       {0, 1, 0, 2}},
      {"trailing NUL bytes",
       {"A"s, "A\0"s, "A\0\0"s, ""s, "\0"s, "A\0"s, "A\0\0\0\0\0\0\0\0"s,
        "A\0\0\0\0\0\0\0"s},
       {0, 1, 2, 3, 4, 1, 5, 6}},
      {"exactly 8 and 16 bytes",
       {"12345678", "1234567812345678", "1234567812345679", "12345678"},
       {0, 1, 2, 0}},
      // From 64 KiB less a byte on, a slot holds no length of its own.
      {"lengths past a slot's count",
       {std::string(65535, 'a'), std::string(65536, 'a'),
        std::string(65534, 'a'), std::string(65535, 'a') + "b",
        std::string(65536, 'a'), std::string(65535, 'a'),
        std::string(131071, 'a')},
       {0, 1, 2, 3, 1, 0, 4}},
  };
  for (const auto& c : cases) {
    for (std::uint64_t seed : {1u, 2u, 12345u}) {
      EXPECT_EQ(ids_of(c.names, seed, &name_table::default_hash), c.ids)
          << c.what << ", seed " << seed;
    }
    // Every name in one probe chain: only the names themselves tell.
    EXPECT_EQ(ids_of(c.names, 1, &constant_name_hash), c.ids)
        << c.what << ", every hash equal";
  }
}

std::uint64_t unkeyed_name_hash(std::string_view name, std::uint64_t) {
  return std::hash<std::string_view>{}(name);
}
// Every name's home among the last 8 slots, whatever the table's size: one
// run of full slots that wraps to the start, at every doubling.
std::uint64_t homes_at_the_end(std::string_view name, std::uint64_t) {
  return ~std::uint64_t{0} - (std::hash<std::string_view>{}(name)&7);
}
std::uint64_t homes_at_the_start(std::string_view name, std::uint64_t) {
  return std::hash<std::string_view>{}(name)&7;
}
// Homes at the end too, but with one bit clear, a different one for every
// twelfth name: at each doubling, some of a run that wraps have their new
// home in the old half, the others in the new.
std::uint64_t homes_at_the_ends_of_halves(std::string_view name,
                                          std::uint64_t) {
  const std::size_t x = std::hash<std::string_view>{}(name);
  return ~(std::uint64_t{1} << (3 + x % 12)) ^ (x & 7);
}

TEST(NameTable, ManyNamesStayApartPastDoublings) {
  // Long names with a common prefix, and short ones: a doubling of the table
  // places each again from its bytes, which a short name's slot holds; and
  // names crowded into one run at either end of the table.
  const struct {
    const char* prefix;
    name_table::name_hash hash;
    int count;
  } cases[] = {{"attribute_", &name_table::default_hash, 5000},
               {"A", &name_table::default_hash, 5000},
               {"A", &unkeyed_name_hash, 5000},
               {"attribute_", &unkeyed_name_hash, 5000},
               {"A", &homes_at_the_end, 1500},
               {"attribute_", &homes_at_the_end, 1500},
               {"A", &homes_at_the_start, 1500},
               {"A", &homes_at_the_ends_of_halves, 1500}};
  for (const auto& c : cases) {
    std::vector<std::string> names;
    names.reserve(c.count);
    for (int i = 0; i < c.count; ++i) {
      names.push_back(c.prefix + std::to_string(i));
    }
    name_table table(7, c.hash);
    // Every name is looked for again at least once between two doublings,
    // and at the end: a doubling that lost one would be found out before
    // the next one could place it again.
    for (std::size_t i = 0; i < names.size(); ++i) {
      ASSERT_EQ(table.intern(names[i]), i) << names[i];
      if (i % 32 != 31 && i + 1 != names.size()) continue;
      std::size_t j = 0;
      while (j <= i && table.find(names[j]) == j) ++j;
      ASSERT_EQ(j, i + 1) << names[j] << " lost after " << i + 1 << " names";
    }
    EXPECT_EQ(table.find(std::string(c.prefix) + "x"), no_id) << c.prefix;
    EXPECT_EQ(table.size(), names.size());
  }
}

}  // namespace
}  // namespace fdpreserve
