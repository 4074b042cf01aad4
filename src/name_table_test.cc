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

TEST(NameTable, ManyNamesStayApartPastDoublings) {
  // Long names with a common prefix, and short ones: a doubling of the table
  // places each again from its bytes, which a short name's slot holds.
  const struct {
    const char* prefix;
    name_table::name_hash hash;
  } cases[] = {{"attribute_", &name_table::default_hash},
               {"A", &name_table::default_hash},
               {"A", &unkeyed_name_hash},
               {"attribute_", &unkeyed_name_hash}};
  for (const auto& c : cases) {
    std::vector<std::string> names;
    names.reserve(20000);
    for (int i = 0; i < 20000; ++i) {
      names.push_back(c.prefix + std::to_string(i));
    }
    name_table table(7, c.hash);
    for (std::size_t i = 0; i < names.size(); ++i) {
      ASSERT_EQ(table.intern(names[i]), i) << names[i];
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
      ASSERT_EQ(table.find(names[i]), i) << names[i] << " again";
    }
    EXPECT_EQ(table.find(std::string(c.prefix) + "x"), no_id) << c.prefix;
    EXPECT_EQ(table.size(), names.size());
  }
}

}  // namespace
}  // namespace fdpreserve
