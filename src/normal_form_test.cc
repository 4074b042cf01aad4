#include "normal_form.h"

#include <gtest/gtest.h>

#include <string>

#include "explanation.h"
#include "readers.h"

namespace fdpreserve {
namespace {

// A schema's analysis in a short form: "2NF keys {A} | A->B B->C | 3NF:B->C
// BCNF:B->C" (the witnesses by the form they break), or the outcome when it
// was not analysed.
std::string render(const schema_normal_form& s,
                   std::span<const std::string_view> names,
                   std::span<const std::string_view> left_out) {
  switch (s.how) {
    case schema_normal_form::outcome::too_many_names:
      return "too many names";
    case schema_normal_form::outcome::past_budget:
      return "past the budget";
    case schema_normal_form::outcome::run_past_budget:
      return "past the run's budget";
    default:
      break;
  }
  auto set = [&](std::span<const attr_id> ids, bool with_left_out) {
    std::string out = "{";
    for (attr_id a : ids)
      out += (out.size() > 1 ? "," : "") + std::string(names[a]);
    if (with_left_out) {
      for (std::string_view x : left_out)
        out += (out.size() > 1 ? "," : "") + std::string(x);
    }
    return out + "}";
  };
  auto dep = [&](held_view d) {
    std::string out;
    for (std::size_t i = 0; i < d.lhs.size(); ++i)
      out += (i > 0 ? "," : "") + std::string(names[d.lhs[i]]);
    return out + "->" + std::string(names[d.rhs]);
  };
  std::string out = s.how == schema_normal_form::outcome::not_decided
                        ? "not decided"
                        : name_of(s.form);
  out += " keys";
  for (const std::vector<attr_id>& k : s.keys) out += " " + set(k, true);
  if (!s.cover.empty()) out += " |";
  for (const held_view d : s.cover) out += " " + dep(d);
  if (!s.witnesses.empty()) out += " |";
  for (const nf_witness& w : s.witnesses) {
    out += std::string(" ") + name_of(w.breaks) + ":" + dep(w.dep.view());
    if (w.breaks == normal_form::second) out += "<" + set(w.key, true);
  }
  return out;
}

// The relation, then each sub-schema, one per line.
std::string render(const std::string& input) {
  std::vector<std::string_view> names;
  source_map map;
  const interned_input in = parse_input(input, &names, &map);
  const explanation ex(in, false, true);
  const normal_form_report r =
      analyse_normal_forms(input, in, names, map, ex.closure_rules(), false);
  std::string out = "R: " + render(r.relation, names, r.relation_left_out);
  for (std::size_t i = 0; i < r.schemas.size(); ++i) {
    out += "\n" + std::to_string(i + 1) + ": " +
           render(r.schemas[i], names, r.left_out[i]);
  }
  return out;
}

TEST(NormalForms, TextbookCases) {
  const struct {
    const char* input;
    const char* expected;
  } cases[] = {
      // A transitive dependency: 2NF, not 3NF.
      {"A,B,C\n\nA->B\nB->C\n",
       "R: 2NF keys {A} | A->B B->C | 3NF:B->C BCNF:B->C\n"
       "1: 2NF keys {A} | A->B B->C | 3NF:B->C BCNF:B->C"},
      // A partial dependency on the key {A,B}: 1NF.
      {"A,B,C,D\n\nA,B->C\nA->D\n",
       "R: 1NF keys {A,B} | A,B->C A->D | 2NF:A->D<{A,B} 3NF:A->D BCNF:A->D\n"
       "1: 1NF keys {A,B} | A->D A,B->C | 2NF:A->D<{A,B} 3NF:A->D "
       "BCNF:A->D"},
      // Every name prime: 3NF, not BCNF (the street, city, zip case).
      {"S,C,Z\n\nS,C->Z\nZ->C\n",
       "R: 3NF keys {S,C} {S,Z} | S,C->Z Z->C | BCNF:Z->C\n"
       "1: 3NF keys {S,C} {S,Z} | Z->C S,C->Z | BCNF:Z->C"},
      // A cycle: every name a key, BCNF; the projections hold what the
      // closure carries across sub-schemas.
      {"A,B,C\nA,C\n\nA->B\nB->C\nC->A\n",
       "R: BCNF keys {A} {B} {C} | A->B B->C C->A\n"
       "1: BCNF keys {A} {B} {C} | A->B A->C B->A C->A\n"
       "2: BCNF keys {A} {C} | A->C C->A"},
      // A->C holds in {A,C} though no dependency lies in it.
      {"A,B\nB,C\nA,C\n\nA->B\nB->C\n",
       "R: 2NF keys {A} | A->B B->C | 3NF:B->C BCNF:B->C\n"
       "1: BCNF keys {A} | A->B\n2: BCNF keys {B} | B->C\n"
       "3: BCNF keys {A} | A->C"},
      // A name of no dependency is in every key, so A->B breaks 2NF.
      {"A,B,X\n\nA->B\n",
       "R: 1NF keys {A,X} | A->B | 2NF:A->B<{A,X} 3NF:A->B BCNF:A->B\n"
       "1: 1NF keys {A,X} | A->B | 2NF:A->B<{A,X} 3NF:A->B BCNF:A->B"},
      // A name that follows from nothing: ->A holds, and breaks 2NF.
      {"A,B\n\n->A\n",
       "R: 1NF keys {B} | ->A | 2NF:->A<{B} 3NF:->A BCNF:->A\n"
       "1: 1NF keys {B} | ->A | 2NF:->A<{B} 3NF:->A BCNF:->A"},
      // No dependency holds in a sub-schema: BCNF, all of it the key.
      {"A,B\nC,D\n\nA->C\n",
       "R: 1NF keys {A,B,D} | A->C | 2NF:A->C<{A,B,D} 3NF:A->C BCNF:A->C\n"
       "1: BCNF keys {A,B}\n2: BCNF keys {C,D}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render(c.input), c.expected) << c.input;
  }
}

// A sub-schema past the bound is not analysed unless nothing holds in it
// (answered at any size); the message comes without its 2^n closures.
TEST(NormalForms, Bounds) {
  std::string wide, chain;
  for (std::size_t i = 0; i <= max_projected_names; ++i) {
    wide += (i > 0 ? "," : "") + std::string("A") + std::to_string(i);
    if (i > 0) {
      chain += "A" + std::to_string(i - 1) + "->A" + std::to_string(i) + "\n";
    }
  }
  std::vector<std::string_view> names;
  source_map map;
  const std::string input = wide + "\n\n" + chain;
  const interned_input in = parse_input(input, &names, &map);
  const explanation ex(in, false, true);
  normal_form_analyser analyser(in, ex.closure_rules(), false);
  std::vector<attr_id> ids(in.schemas[0].begin(), in.schemas[0].end());
  const schema_normal_form s = analyser.schema(ids, 0);
  EXPECT_EQ(s.how, schema_normal_form::outcome::too_many_names);
  EXPECT_EQ(s.names, max_projected_names + 1);
  EXPECT_LT(analyser.work(), 1000u);
  // Without its chain, nothing holds in it.
  const std::string free = wide + "\n\nA0->A0\n";
  EXPECT_EQ(render(free).substr(render(free).find("\n1: ")),
            "\n1: BCNF keys {" + wide + "}");
}

}  // namespace
}  // namespace fdpreserve
