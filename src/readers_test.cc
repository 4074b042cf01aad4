/*
 * Pins how the named readers cut text into names and dependencies, with tables of inputs and exact
 * results. The first two tests take a single line or word; the last runs both stream readers over
 * one stream, where the second goes on from where the first stopped.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "fdpreserve.h"
#include "printers.h"

namespace fdpreserve {
namespace {

using namespace std::string_literals;

// A line with n commas gives n + 1 names, so the empty line gives one empty name. Blanks, a
// carriage return and a zero byte are ordinary characters of a name; the s suffix keeps the
// literal from ending at its zero byte.
TEST(ReadRel, SplitsAtEveryComma) {
  const struct {
    std::string line;
    attr_list names;
  } cases[] = {
      {"A,B", {"A", "B"}},
      {"A,B,", {"A", "B", ""}},
      {",A", {"", "A"}},
      {"A,,B", {"A", "", "B"}},
      {"", {""}},
      {",", {"", ""}},
      {"ABC", {"ABC"}},
      {"   ", {"   "}},
      {" A , B ", {" A ", " B "}},
      {"A\rB", {"A\rB"}},
      {"a\0b,\xff"s, {"a\0b"s, "\xff"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_rel(c.line), c.names) << "line: " << c.line;
  }
}

dep d(attr_list lhs, std::string rhs) {
  return {std::move(lhs), std::move(rhs)};
}

// The left side ends at the first '-' and the right side starts after the first '>'; a side whose
// mark is absent is the whole word. So "A>B-C" gives the left side "A>B" and the right side "B-C".
// Unlike in a relation line, a comma at the end of a side adds no empty name, and an empty right
// side yields no dependency.
TEST(ReadDep, OneDepPerRightSideName) {
  const struct {
    std::string word;
    dep_list deps;
  } cases[] = {
      {"A->B", {d({"A"}, "B")}},
      {"A,B->C,D", {d({"A", "B"}, "C"), d({"A", "B"}, "D")}},
      {"A,->B", {d({"A"}, "B")}},
      {",A->B", {d({"", "A"}, "B")}},
      {"A,,B->C", {d({"A", "", "B"}, "C")}},
      {"A->B,", {d({"A"}, "B")}},
      {"A->,B", {d({"A"}, ""), d({"A"}, "B")}},
      {"A->B,,C", {d({"A"}, "B"), d({"A"}, ""), d({"A"}, "C")}},
      {"AB", {d({"AB"}, "AB")}},
      {"A-B", {d({"A"}, "A-B")}},
      {"A>B", {d({"A>B"}, "B")}},
      {"A-B->C", {d({"A"}, "C")}},
      {"A>B-C", {d({"A>B"}, "B-C")}},
      {"->B", {d({}, "B")}},
      {"A->", {}},
      {"->", {}},
      {"-", {d({}, "-")}},
      {">", {}},
      {"A->B>C", {d({"A"}, "B>C")}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_dep(c.word), c.deps) << "word: " << c.word;
  }
}

// A carriage return is dropped only before a newline: "A\r" at the end of the input keeps it. In
// the dependency part it is a blank, and just the first word of a line counts.
TEST(ReadStreams, RelationBlockThenWords) {
  const struct {
    std::string input;
    decomposition rels;
    dep_list deps;
  } cases[] = {
      {"A,B\nB,C\n\nA->B\nB->C\n",
       {{"A", "B"}, {"B", "C"}},
       {d({"A"}, "B"), d({"B"}, "C")}},
      {"", {}, {}},
      {"\nA->B", {}, {d({"A"}, "B")}},
      {"A,B\n", {{"A", "B"}}, {}},
      {"A,B", {{"A", "B"}}, {}},
      {"A,B\r\nC\r\n\r\nA->B\r\nB->C\r\n",
       {{"A", "B"}, {"C"}},
       {d({"A"}, "B"), d({"B"}, "C")}},
      {"A\r", {{"A\r"}}, {}},
      {"  \n\n", {{"  "}}, {}},
      {"A\n\n  \tA->B  B->C comment\n\n \n\t\nC->D",
       {{"A"}},
       {d({"A"}, "B"), d({"C"}, "D")}},
      {"A\n\nA->B\rB->C\nC->D\n", {{"A"}}, {d({"A"}, "B"), d({"C"}, "D")}},
      {"A\n\nA->B\nA->B\n", {{"A"}}, {d({"A"}, "B"), d({"A"}, "B")}},
      {"A\n\n\v\fA->B\n", {{"A"}}, {d({"A"}, "B")}},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    EXPECT_EQ(read_rels(in), c.rels) << "input: " << c.input;
    // Must follow read_rels() on the same stream, which has consumed the relation block and its
    // empty line.
    EXPECT_EQ(read_deps(in), c.deps) << "input: " << c.input;
  }
}

}  // namespace
}  // namespace fdpreserve
