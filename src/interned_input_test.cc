/*
 * Checks that intern() turns lists of names into sorted id lists without repeats, and that
 * parse_input() takes the same sub-schemas and dependencies from a text as read_rels() and
 * read_deps() followed by intern(). The two routes number names differently: intern() starts with
 * the sub-schemas, parse_input() gives ids only to names of dependencies. The last test therefore
 * compares names, not ids.
 */
#include "interned_input.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fdpreserve.h"
#include "printers.h"
#include "readers.h"
#include "tuning.h"

namespace fdpreserve {
namespace {

std::vector<attr_id> list(std::span<const attr_id> s) {
  return {s.begin(), s.end()};
}

TEST(InternedInput, ListsAreSortedWithoutRepeats) {
  // B=0, A=1, C=2.
  const interned_input in =
      intern({{"B", "A", "B"}, {}, {"C", "C"}},
             {{{"C", "A", "C"}, "B"}, {{"C", "A", "C"}, "A"}, {{}, "C"}});
  EXPECT_EQ(in.attribute_count, 3u);
  ASSERT_EQ(in.schemas.size(), 3u);
  EXPECT_EQ(list(in.schema(schema_id{0})), (std::vector<attr_id>{0, 1}));
  EXPECT_TRUE(in.schema(schema_id{1}).empty());
  EXPECT_EQ(list(in.schema(schema_id{2})), (std::vector<attr_id>{2}));
  ASSERT_EQ(in.dep_count(), 3u);
  EXPECT_EQ(list(in.lhs_of(0)), (std::vector<attr_id>{1, 2}));
  EXPECT_EQ(in.dep_rhs, (std::vector<attr_id>{0, 1, 2}));
  // Equal consecutive left sides are stored once.
  EXPECT_EQ(in.dep_lhs, (std::vector<side_id>{0, 0, 1}));
  EXPECT_EQ(in.left_sides.size(), 2u);
  EXPECT_TRUE(in.lhs_of(2).empty());
}

// The names are compared in the order written, not as sets: A,B and B,A become two left sides
// although both hold the same ids, and only the second B,A reuses the one before it.
TEST(InternedInput, LeftSidesAreSharedWhenEqualAsWritten) {
  const interned_input in =
      intern({}, {{{"A", "B"}, "C"}, {{"B", "A"}, "C"}, {{"B", "A"}, "D"}});
  EXPECT_EQ(in.dep_lhs, (std::vector<side_id>{0, 1, 1}));
  EXPECT_EQ(list(in.lhs_of(0)), list(in.lhs_of(1)));
}

// An input whose names the reader fetches a few lines ahead (as it does
// once they outgrow the caches) reads as the stream readers read it.
TEST(InternedInput, NamesFetchedAheadReadAsTheStreamReadersReadThem) {
  // The settings outlive this test, so they are put back right after the parse, before the first
  // assertion that could leave the test early.
  const tuning saved = tuned();
  tuned().prefetch_names = 16;
  std::mt19937 rng(7);
  const int n = 2000;
  std::vector<std::string> schemas, deps;
  auto a = [](int i) { return "A" + std::to_string(i); };
  // For i = 0 this gives the sub-schema A0,A1,B0 and a dependency from A0 and a random name to A1
  // and another. Every A name thus occurs in some dependency and no B name does, which the filter
  // on 'A' below relies on.
  for (int i = 0; i + 1 < n; ++i) {
    schemas.push_back(a(i) + "," + a(i + 1) + ",B" + std::to_string(i));
    deps.push_back(a(i) + "," + a(static_cast<int>(rng() % n)) + "->" +
                   a(i + 1) + "," + a(static_cast<int>(rng() % n)));
  }
  std::shuffle(schemas.begin(), schemas.end(), rng);
  std::shuffle(deps.begin(), deps.end(), rng);
  std::string text;
  for (const std::string& line : schemas) text += line + "\n";
  text += "\n";
  for (const std::string& line : deps) text += line + "\n";
  std::vector<std::string_view> names;
  const interned_input in = parse_input(text, &names);
  tuned() = saved;
  std::istringstream stream(text);
  const decomposition d = read_rels(stream);
  const dep_list f = read_deps(stream);
  std::vector<std::string_view> want_names;
  const interned_input want = intern(d, f, &want_names);
  // Each list is sorted by its own ids, so the names are sorted again to make lists of the two
  // numberings comparable.
  auto named = [](std::span<const attr_id> ids,
                  const std::vector<std::string_view>& by_id) {
    std::vector<std::string_view> out;
    for (attr_id x : ids) out.push_back(by_id[x]);
    std::sort(out.begin(), out.end());
    return out;
  };
  // Ids in order of first appearance, as without the fetching ahead.
  std::vector<std::string_view> first_seen;
  std::set<std::string_view> seen;
  for (const dep& x : f) {
    for (const std::string& y : x.lhs) {
      if (seen.insert(y).second) first_seen.push_back(y);
    }
    if (seen.insert(x.rhs).second) first_seen.push_back(x.rhs);
  }
  ASSERT_EQ(names, first_seen);
  // The counts come first, since a failed ASSERT leaves the test before the loop can index past
  // the shorter input.
  ASSERT_EQ(in.dep_count(), want.dep_count());
  for (dep_id k = 0; k < in.dep_count(); ++k) {
    ASSERT_EQ(named(in.lhs_of(k), names), named(want.lhs_of(k), want_names))
        << k;
    ASSERT_EQ(names[in.dep_rhs[k]], want_names[want.dep_rhs[k]]) << k;
  }
  ASSERT_EQ(in.schemas.size(), want.schemas.size());
  for (std::size_t r = 0; r < in.schemas.size(); ++r) {
    // The reader leaves out of a sub-schema the names of no dependency.
    std::vector<std::string_view> kept;
    for (std::string_view x :
         named(want.schema(schema_id{static_cast<std::uint32_t>(r)}),
               want_names)) {
      if (x[0] == 'A') kept.push_back(x);
    }
    ASSERT_EQ(named(in.schema(schema_id{static_cast<std::uint32_t>(r)}), names),
              kept)
        << r;
  }
}

}  // namespace
}  // namespace fdpreserve
