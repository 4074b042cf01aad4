#include "lossless.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "engine.h"
#include "lossless_check.h"
#include "oracle.h"
#include "readers.h"

namespace fdpreserve {
namespace {

using reason = lossless_result::reason;

// Textbook cases, written from the definitions, with their known answers;
// each is also run through the plain chase and its certificate replayed.
TEST(Lossless, TextbookCases) {
  const struct {
    const char* what;
    std::string input;
    bool lossless;
    reason by;
  } cases[] = {
      {"two sub-schemas whose common name determines one", "A,B\nB,C\n\nB->C\n",
       true, reason::key_preserved},
      {"a common name that determines neither", "A,B\nB,C\n\nA->B\n", false,
       reason::no_key},
      {"nothing in common", "A,B\nC,D\n\nA->B\nC->D\n", false, reason::no_key},
      // A key of the whole relation, but the join is a product.
      {"a key sub-schema is not enough", "A\nB\n\nA->B\n", false,
       reason::chase},
      {"a preserving decomposition with a key", "A,B\nB,C\nA,D\n\nA->B\nB->C\n",
       true, reason::key_preserved},
      {"a name only in a dependency", "A,B\n\nA->C\n", false,
       reason::uncovered},
      {"a name in no dependency", "A,B\nC\n\nA->B\n", false, reason::no_key},
      {"names in no dependency, no sub-schema holds them all",
       "A,B,X\nA,Y\n\nA->B\n", false, reason::not_all_held},
      {"names in no dependency, all in one sub-schema",
       "A,B,C,D\nA,C\nD\n\nA->B\n", true, reason::key_preserved},
      {"a key sub-schema that holds the name in no dependency",
       "A,B\nB,D\n\nB->A\n", true, reason::key_preserved},
      // Sub-schema 1 is a key of the names of dependencies, but not of D.
      {"a key of the dependencies' names only", "A,B\nD\n\nA->B\n", false,
       reason::no_key},
      // Row 2 is all a in A, B and C first, but only row 1 holds X.
      {"the chase's row must hold the names in no dependency",
       "A,B,X\nA,C\n\nA->B\nA->C\nB->C\n", true, reason::chase},
      {"one sub-schema of every name", "A,B,C\n\nA->B\n", true,
       reason::key_preserved},
      {"no dependencies, two sub-schemas", "A,B\nB,C\n", false,
       reason::not_all_held},
      // B->C is lost, but the rows of {A,B} and {A,C} agree on A.
      {"lossless, not preserving", "A,B\nA,C\n\nA->B\nA->C\nB->C\n", true,
       reason::chase},
      // Ullman's example: no two sub-schemas join losslessly on their own.
      {"five sub-schemas, lossless only together",
       "A,D\nA,B\nB,E\nC,D,E\nA,E\n\nA->C\nB->C\nC->D\nD,E->C\nC,E->A\n", true,
       reason::chase},
      // The rows of {A,B} and {A,C} come to share a value in D (through
      // A->D), which no sub-schema holds with E; then D->E joins them.
      {"a shared value that is not a", "A,B\nA,C\nB,C,E\n\nA->D\nD->E\n", false,
       reason::uncovered},
      {"no sub-schemas", "\nA->B\n", false, reason::uncovered},
      {"nothing at all", "", false, reason::no_key},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string_view> names;
    dropped_names dropped;
    const interned_input in = parse_input(c.input, &names, nullptr, &dropped);
    std::vector<rule> rules;
    const bool preserved = preserves(in, nullptr, &rules);
    const lossless_result r =
        test_lossless(in, &dropped, preserved, rules, true);
    EXPECT_EQ(r.lossless, c.lossless);
    EXPECT_EQ(r.by, c.by);
    std::istringstream text(c.input);
    const decomposition d = read_rels(text);
    const dep_list f = read_deps(text);
    EXPECT_EQ(lossless_problem(in, r, preserved, &dropped, &d, names), "");
    EXPECT_EQ(oracle::lossless_join(d, f), c.lossless);
    // Without a certificate: the same verdict and reason.
    const lossless_result bare =
        test_lossless(in, &dropped, preserved, rules, false);
    EXPECT_EQ(bare.lossless, r.lossless);
    EXPECT_EQ(bare.by, r.by);
  }
}

}  // namespace
}  // namespace fdpreserve
