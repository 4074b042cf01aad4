#include "engine.h"

#include <gtest/gtest.h>

#include <string>

#include "readers.h"
#include "schema_index.h"
#include "shapes.h"

namespace fdpreserve {
namespace {

// Inputs in the file format, each aimed at one step of the engine.
TEST(Engine, Verdicts) {
  const struct {
    const char* what;
    std::string input;
    bool preserved;
  } cases[] = {
      {"nothing at all", "", true},
      {"right side in the left side", "\nA,B->A\n", true},
      {"right side in no sub-schema", "A,B\n\nA->C\n", false},
      {"inside one sub-schema", "A,B,C\n\nA,B->C\n", true},
      {"exactly one sub-schema, in another order", "C,B,A\n\nB,A->C\n", true},
      {"implied by those inside sub-schemas", "A,B\nB,C\n\nA->B\nB->C\nA->C\n",
       true},
      {"needs a growth through the sub-schemas",
       "A,B\nB,C\nC,A\n\nA->B\nB->C\nC->A\n", true},
      {"textbook loss", "A,B\nA,C\n\nA->B\nB->C\n", false},
      {"a cycle whose closing dependency lies in no sub-schema",
       "A,B\nB,C\nC,D\n\nA->B\nB->C\nC->D\nD->A\n", true},
      {"the same with a link missing", "A,B\nC,D\n\nA->B\nB->C\nC->D\nD->A\n",
       false},
      {"derived from nothing", "A\nB,C\n\n->A\nA->C\nB->C\nA,B->C\n", true},
      {"derived from nothing, then lost", "A\nB,C\nD,E\n\n->A\nA,B->C\nD->B\n",
       false},
      {"one word, several right names", "A,B\nA,C\n\nA->B,C\n", true},
      {"several right names, one lost", "A,B\nB,C\n\nA->B,C\nC->A\n", false},
      // 35 names set enough signature bits that the sub-schema
      // C,F1,...,F33 looks as if it held X and Y; it holds only X.
      {"a signature that collides",
       "C,F1,F2,F3,F4,F5,F6,F7,F8,F9,F10,F11,F12,F13,F14,F15,F16,F17,F18,F19,"
       "F20,F21,F22,F23,F24,F25,F26,F27,F28,F29,F30,F31,F32,F33\n"
       "Y,Z\nY,W\nC,X\n\nX->Y\n",
       false},
      // For P->Y, closing P in P,Q,S derives Q and S through X; both must
      // join Z in that one step, since its own results do not queue it
      // again, and S leads on to Y.
      {"one step derives two attributes",
       "P,Q,S\nQ,X\nS,Y\n\nP->Y\nP->X\nX->Q\nX->S\nQ->X\nS->Y\n", true},
      // The same twice over other names: the second growth must not see what
      // the first one's closure held.
      {"two growths that need a closure",
       "P,Q,S\nQ,X\nS,Y\np,q,s\nq,x\ns,y\n\nP->Y\nP->X\nX->Q\nX->S\nQ->X\n"
       "S->Y\np->y\np->x\nx->q\nx->s\nq->x\ns->y\n",
       true},
      // A sub-schema that holds the rarest name of a left side and the right
      // sides, but not the whole left side.
      {"a left side split over sub-schemas", "X,B,C\nY,W\n\nX,Y->B,C\n", false},
      // Names that share their first 8 bytes are still different names.
      {"long names with a shared prefix",
       "attribute_000,attribute_001\nattribute_002,attribute_003\n\n"
       "attribute_000->attribute_001\nattribute_000->attribute_003\n",
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(preserves(parse_input(c.input)), c.preserved) << c.what;
  }
}

// The analysis' closure rules begin with those inside a sub-schema (which a
// deriver then need not look up): every one before closure_inside lies in
// one, none after it.
TEST(Analyse, ClosureRulesInsideComeFirst) {
  const char* shapes[] = {"textbook", "derived", "lost",     "manylost",
                          "keyeq",    "keyall",  "keytests", "chainlost",
                          "hub",      "prepass", "bigschema"};
  for (const char* shape : shapes) {
    const interned_input in =
        parse_input(*fdpreserve_bench::shape_input(shape, 300));
    const analysis a = analyse(in);
    const schema_index schemas(in);
    ASSERT_LE(a.closure_inside, a.closure_rules.size()) << shape;
    for (std::size_t k = 0; k < a.closure_rules.size(); ++k) {
      const rule& r = a.closure_rules[k];
      EXPECT_EQ(schemas.holding(in.left_sides[r.lhs], r.rhs).has_value(),
                k < a.closure_inside)
          << shape << ", rule " << k;
    }
  }
}

// For the verdict alone a word that repeats the one before is read once; a
// parse that names dependencies by line keeps every one.
TEST(Preserves, RepeatedWordsAreReadOnceForTheVerdict) {
  const std::string input = "A,B\n\nA->B\nA->B\nA->B\nB->A\nA->B\n";
  EXPECT_EQ(parse_input(input).dep_count(), 3u);
  std::vector<std::string_view> names;
  source_map map;
  EXPECT_EQ(parse_input(input, &names, &map).dep_count(), 5u);
}

}  // namespace
}  // namespace fdpreserve
