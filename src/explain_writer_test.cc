/*
 * Runs small inputs through parser, analysis and writer and checks the text or JSON that comes
 * out. The first tests compare whole outputs or parsed JSON with tables written by hand; the last
 * two build random chains of dependencies and check what is written against independent closures
 * and growths. The path is the same throughout: parse_input fills names and a source_map, an
 * explanation is built from the parsed input, and write_explanation hands pieces to a callback
 * that collects or measures them. The parsed data refers to the input's bytes, so each test keeps
 * its input string alive until the writing is done. Where the join or a repair is explained too,
 * those results are computed from the explanation before anything is written.
 */
#include "explain_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include "explanation.h"
#include "fdpreserve.h"
#include "lossless.h"
#include "oracle.h"
#include "readers.h"
#include "repair.h"
#include "source_map.h"
#include "warnings.h"

namespace fdpreserve {
namespace {

using namespace std::string_literals;

// The explanation of an input file's bytes, handed to write.
void explain(const std::string& input, explain_options options,
             const std::function<void(std::string_view)>& write) {
  // names holds views and map views the input, so neither may outlive the bytes parsed. Here input
  // belongs to the caller for the whole call, which also covers every piece handed to write.
  std::vector<std::string_view> names;
  source_map map;
  const interned_input in = parse_input(input, &names, &map);
  // A new explanation is made per call because writing works on it by non-const reference and,
  // with derivations, uses up its closure rules. Two calls of this helper therefore share no
  // state, which later tests rely on when they compare outputs.
  explanation ex(in);
  write_explanation(map, in, names, ex, options, write);
}

// Joins the pieces in the order they arrive, so a test can compare the output as one string
// however the writer cuts it.
std::string explained(const std::string& input, explain_options options) {
  std::string out;
  explain(input, options, [&](std::string_view piece) { out += piece; });
  return out;
}

// The initializers are positional: json first, then derivations. The literals {true, false} and
// {true, true} further down select JSON without and with derivations in the same way.
constexpr explain_options text{false, false};
constexpr explain_options with_derivations{false, true};

// Each expected string is the complete output, so the comparison also fixes the order of the
// parts: head line, warnings, lost dependencies, then kept ones when derivations are asked for. A
// change to any wording or to the order shows up here.
TEST(ExplainWriter, Text) {
  const struct {
    const char* what;
    std::string input;
    explain_options options;
    std::string expected;
  } cases[] = {
      {"preserving, no warning", "A,B\nB,C\n\nA->B\nB->C\n", text,
       "2 sub-schemas, 2 dependencies, 0 lost: fuggosegorzo\n"},
      {"a blank after the arrow, and so no dependency at all", "A,B\n\nB-> A\n",
       text,
       "1 sub-schema, 0 dependencies, 0 lost: fuggosegorzo\n"
       "warning: line 3: no dependency is read from the lines after the empty "
       "line: \"B-> A\"\n"
       "warning: line 3: only the first word is read, but the rest of the line "
       "looks like part of the dependency (write it without blanks): \"B-> "
       "A\"\n"},
      {"sub-schemas in other notations",
       "AB\nA B C\nR(A,C)\nName,Room\n\nA->B\nB->C\n", text,
       "4 sub-schemas, 2 dependencies, 2 lost: nem fuggosegorzo\n"
       "warning: line 1: the sub-schema line looks written as AB, A B C or "
       "R(A,B), but it is read as names separated by commas (write A,B,C): "
       "\"AB\"\n"
       "warning: line 2: the sub-schema line looks written as AB, A B C or "
       "R(A,B), but it is read as names separated by commas (write A,B,C): "
       "\"A B C\"\n"
       "warning: line 3: the sub-schema line looks written as AB, A B C or "
       "R(A,B), but it is read as names separated by commas (write A,B,C): "
       "\"R(A,C)\"\n"
       "warning: line 6: the name is in no sub-schema: \"A\"\n"
       "warning: line 6: the name is in no sub-schema: \"B\", 2 times: "
       "lines 6, 7\n"
       "warning: line 7: the name is in no sub-schema: \"C\"\n"
       "lost A->B (line 6: \"A->B\")\n"
       "  growing {A} through the sub-schemas reaches {A}, without B\n"
       "  nothing is suggested: \"B\" is in no sub-schema (probably "
       "mistyped)\n"
       "lost B->C (line 7: \"B->C\")\n"
       "  growing {B} through the sub-schemas reaches {B}, without C\n"
       "  nothing is suggested: \"C\" is in no sub-schema (probably "
       "mistyped)\n"},
      // The same warning once, with the count and the first five lines.
      {"a name in no sub-schema on seven lines",
       "A\n\nA->c\nA->c\nA->c\nA->c\nA->c\nA->c\nA->c\n", text,
       "1 sub-schema, 7 dependencies, 7 lost: nem fuggosegorzo\n"
       "warning: line 3: the name is in no sub-schema: \"c\", 7 times: "
       "lines 3, 4, 5, 6, 7, ...\n"
       "lost A->c (line 3: \"A->c\")\n"
       "  growing {A} through the sub-schemas reaches {A}, without c\n"
       "  nothing is suggested: \"c\" is in no sub-schema (probably "
       "mistyped)\n"
       "lost A->c (line 4: \"A->c\")\n"
       "  growing {A} through the sub-schemas reaches {A}, without c\n"
       "  nothing is suggested: \"c\" is in no sub-schema (probably "
       "mistyped)\n"
       "lost A->c (line 5: \"A->c\")\n"
       "  growing {A} through the sub-schemas reaches {A}, without c\n"
       "  nothing is suggested: \"c\" is in no sub-schema (probably "
       "mistyped)\n"
       "lost A->c (line 6: \"A->c\")\n"
       "  growing {A} through the sub-schemas reaches {A}, without c\n"
       "  nothing is suggested: \"c\" is in no sub-schema (probably "
       "mistyped)\n"
       "lost A->c (line 7: \"A->c\")\n"
       "  growing {A} through the sub-schemas reaches {A}, without c\n"
       "  nothing is suggested: \"c\" is in no sub-schema (probably "
       "mistyped)\n"
       "lost A->c (line 8: \"A->c\")\n"
       "  growing {A} through the sub-schemas reaches {A}, without c\n"
       "  nothing is suggested: \"c\" is in no sub-schema (probably "
       "mistyped)\n"
       "lost A->c (line 9: \"A->c\")\n"
       "  growing {A} through the sub-schemas reaches {A}, without c\n"
       "  nothing is suggested: \"c\" is in no sub-schema (probably "
       "mistyped)\n"},
      // B comes first in the dependencies, A in the sub-schemas.
      {"sets in the order of the input, sub-schemas first",
       "A,B\nC\n\nB->C\nA->B\nA->C\n", text,
       "2 sub-schemas, 3 dependencies, 2 lost: nem fuggosegorzo\n"
       "lost B->C (line 4: \"B->C\")\n"
       "  growing {B} through the sub-schemas reaches {B}, without C\n"
       "  a sub-schema holding {B,C} would keep it\n"
       "lost A->C (line 6: \"A->C\")\n"
       "  growing {A} through the sub-schemas reaches {A,B}, without C\n"
       "  a sub-schema holding {A,C} would keep it\n"},
      {"two dependencies joined by a comma", "A,B,C\n\nA->B,B->C\n", text,
       "1 sub-schema, 2 dependencies, 1 lost: nem fuggosegorzo\n"
       "warning: line 3: a name of the dependency holds \"->\", so two "
       "dependencies are read as one (one dependency per line): "
       "\"A->B,B->C\"\n"
       "lost A->B->C (line 3: \"A->B,B->C\")\n"
       "  growing {A} through the sub-schemas reaches {A,B}, without B->C\n"
       "  nothing is suggested: \"B->C\" is in no sub-schema (probably "
       "mistyped)\n"},
      // A backslash is escaped too, so the byte 0x01 and the four bytes
      // \x01 differ; C1 and bidirectional controls are escaped; the empty
      // name is "".
      {"names that would look alike or move the text",
       "A\n\n\\x01->\\x01\n\x01->\x01\n\xe2\x80\xae"
       "B->\xe2\x80\xae"
       "B\n\xc2\x9b->\xc2\x9b\n,A->A\n",
       text,
       "1 sub-schema, 5 dependencies, 0 lost: fuggosegorzo\n"
       "warning: line 3: the name is in no sub-schema: \"\\\\x01\"\n"
       "warning: line 4: the name is in no sub-schema: \"\\x01\"\n"
       "warning: line 5: the name is in no sub-schema: \"\\u202eB\"\n"
       "warning: line 6: the name is in no sub-schema: \"\\u009b\"\n"
       "warning: line 7: the name is in no sub-schema: \"\"\n"},
      {"sets in braces", "A,B,C\n\n{A,B}->{C}\n", text,
       "1 sub-schema, 1 dependency, 1 lost: nem fuggosegorzo\n"
       "warning: line 3: the braces are part of the names (write A,B->C for "
       "{A,B}->{C}): \"{A,B}->{C}\"\n"
       "lost {A,B}->{C} (line 3: \"{A,B}->{C}\")\n"
       "  growing {{A,B}} through the sub-schemas reaches {{A,B}}, without "
       "{C}\n"
       "  nothing is suggested: \"{C}\" is in no sub-schema (probably "
       "mistyped)\n"},
      {"a comment that starts with an arrow", "A,B\n\nA->B  -> see below\n",
       text, "1 sub-schema, 1 dependency, 0 lost: fuggosegorzo\n"},
      {"a name that differs only in case",
       "StudentId,Name\n\nstudentid->Name\n", text,
       "1 sub-schema, 1 dependency, 1 lost: nem fuggosegorzo\n"
       "warning: line 3: the name is in no sub-schema: \"studentid\" (did you "
       "mean \"StudentId\"?)\n"
       "lost studentid->Name (line 3: \"studentid->Name\")\n"
       "  growing {studentid} through the sub-schemas reaches {studentid}, "
       "without Name\n"
       "  nothing is suggested: \"studentid\" is in no sub-schema (probably "
       "mistyped)\n"},
      {"a no-break space after a comma",
       "A,\xC2\xA0"
       "B\nB,C\n\nB->C\n",
       text,
       "2 sub-schemas, 1 dependency, 0 lost: fuggosegorzo\n"
       "warning: line 1: a sub-schema name begins or ends with a blank: "
       "\"\xC2\xA0"
       "B\"\n"},
      {"more names, or another dependency, after a complete word",
       "A,B,C\n\nA->B C\nA->B B->C\nA->B  B is the key\n", text,
       "1 sub-schema, 3 dependencies, 0 lost: fuggosegorzo\n"
       "warning: line 3: only the first word is read, but the rest of the line "
       "holds names of the sub-schemas or another dependency (join names with "
       "commas, one dependency per line): \"A->B C\"\n"
       "warning: line 4: only the first word is read, but the rest of the line "
       "holds names of the sub-schemas or another dependency (join names with "
       "commas, one dependency per line): \"A->B B->C\"\n"},
      {"every lost one, in input order, one per right attribute",
       "A,B\nC,D\n\nA->B,C,D\nA->C  see above\nA->B\n", text,
       "2 sub-schemas, 5 dependencies, 3 lost: nem fuggosegorzo\n"
       "lost A->C (line 4: \"A->B,C,D\")\n"
       "  growing {A} through the sub-schemas reaches {A,B}, without C\n"
       "  a sub-schema holding {A,C} would keep it\n"
       "lost A->D (line 4: \"A->B,C,D\")\n"
       "  growing {A} through the sub-schemas reaches {A,B}, without D\n"
       "  a sub-schema holding {A,D} would keep it\n"
       "lost A->C (line 5: \"A->C\")\n"
       "  growing {A} through the sub-schemas reaches {A,B}, without C\n"
       "  a sub-schema holding {A,C} would keep it\n"},
      {"derivations: trivial, inside, steps through a closure that leaves "
       "the sub-schemas",
       "A,B\nB,C\n\nA,B->A\nB->C\nA->X\nX->B\nA->C\n", with_derivations,
       "2 sub-schemas, 5 dependencies, 2 lost: nem fuggosegorzo\n"
       "warning: line 6: the name is in no sub-schema: \"X\", 2 times: "
       "lines 6, 7\n"
       "lost A->X (line 6: \"A->X\")\n"
       "  growing {A} through the sub-schemas reaches {A,B,C}, without X\n"
       "  nothing is suggested: \"X\" is in no sub-schema (probably "
       "mistyped)\n"
       "lost X->B (line 7: \"X->B\")\n"
       "  growing {X} through the sub-schemas reaches {X}, without B\n"
       "  nothing is suggested: \"X\" is in no sub-schema (probably "
       "mistyped)\n"
       "kept A,B->A (line 4: \"A,B->A\"): A is in its left side\n"
       "kept B->C (line 5: \"B->C\"): inside sub-schema 2 {B,C}\n"
       "kept A->C (line 8: \"A->C\"):\n"
       "  1. sub-schema 1 {A,B}: closing {A} adds {B}, by A->X (line 6: "
       "\"A->X\"); X->B (line 7: \"X->B\")\n"
       "  2. sub-schema 2 {B,C}: closing {B} adds {C}, by B->C (line 5: "
       "\"B->C\")\n"},
      {"an empty left side derives in every sub-schema, from an empty part",
       "A,B\nB,C\n\n->A\nA->X\nX->C\nB->C\n", with_derivations,
       "2 sub-schemas, 4 dependencies, 1 lost: nem fuggosegorzo\n"
       "warning: line 5: the name is in no sub-schema: \"X\", 2 times: "
       "lines 5, 6\n"
       "lost A->X (line 5: \"A->X\")\n"
       "  growing {A} through the sub-schemas reaches {A,C}, without X\n"
       "  nothing is suggested: \"X\" is in no sub-schema (probably "
       "mistyped)\n"
       "kept ->A (line 4: \"->A\"): inside sub-schema 1 {A,B}\n"
       "kept X->C (line 6: \"X->C\"):\n"
       "  1. sub-schema 2 {B,C}: closing {} adds {C}, by ->A (line 4: "
       "\"->A\"); A->X (line 5: \"A->X\"); X->C (line 6: \"X->C\")\n"
       "kept B->C (line 7: \"B->C\"): inside sub-schema 2 {B,C}\n"},
      {"a lost dependency typed with blanks reads as A->A and B->B",
       "A,B\nA,C\n\nA -> B\nB -> C\n", text,
       "2 sub-schemas, 2 dependencies, 0 lost: fuggosegorzo\n"
       "warning: line 4: only the first word is read, but the rest of the "
       "line looks like part of the dependency (write it without blanks): "
       "\"A -> B\"\n"
       "warning: line 5: only the first word is read, but the rest of the "
       "line looks like part of the dependency (write it without blanks): "
       "\"B -> C\"\n"},
      {"blanks after a comma, on either side of a word",
       "A,B,C\n\nA, B->C\nA->B, C\nA- >B\n", text,
       "1 sub-schema, 3 dependencies, 1 lost: nem fuggosegorzo\n"
       "warning: line 3: only the first word is read, but the rest of the "
       "line looks like part of the dependency (write it without blanks): "
       "\"A, B->C\"\n"
       "warning: line 4: only the first word is read, but the rest of the "
       "line looks like part of the dependency (write it without blanks): "
       "\"A->B, C\"\n"
       "warning: line 5: only the first word is read, but the rest of the "
       "line looks like part of the dependency (write it without blanks): "
       "\"A- >B\"\n"
       "lost A->A- (line 5: \"A-\")\n"
       "  growing {A} through the sub-schemas reaches {A,B}, without A-\n"
       "  nothing is suggested: \"A-\" is in no sub-schema (probably "
       "mistyped)\n"},
      {"an arrow that is not \"->\"",
       "A,B\n\nA\xe2\x86\x92"
       "B\nA=>B\n",
       text,
       "1 sub-schema, 2 dependencies, 1 lost: nem fuggosegorzo\n"
       "warning: line 3: the word has no \"->\": \"A\xe2\x86\x92"
       "B\"\n"
       "warning: line 4: the word has no \"->\": \"A=>B\"\n"
       "lost A=>B->B (line 4: \"A=>B\")\n"
       "  growing {A=>B} through the sub-schemas reaches {A=>B}, without B\n"
       "  nothing is suggested: \"A=>B\" is in no sub-schema (probably "
       "mistyped)\n"},
      {"case and blanks that make a name unknown, a byte-order mark",
       "\xef\xbb\xbf"
       "A,b\nB ,C\n\nA->b\nB->C\n",
       text,
       "2 sub-schemas, 2 dependencies, 2 lost: nem fuggosegorzo\n"
       "warning: line 1: the file begins with a byte-order mark, which "
       "becomes part of the first name: \"\xef\xbb\xbf\"\n"
       "warning: line 2: a sub-schema name begins or ends with a blank: "
       "\"B \"\n"
       "warning: line 4: the name is in no sub-schema: \"A\"\n"
       "warning: line 5: the name is in no sub-schema: \"B\" (did you mean "
       "\"B \"?)\n"
       "lost A->b (line 4: \"A->b\")\n"
       "  growing {A} through the sub-schemas reaches {A}, without b\n"
       "  nothing is suggested: \"A\" is in no sub-schema (probably "
       "mistyped)\n"
       "lost B->C (line 5: \"B->C\")\n"
       "  growing {B} through the sub-schemas reaches {B}, without C\n"
       "  nothing is suggested: \"B\" is in no sub-schema (probably "
       "mistyped)\n"},
      {"hints: the first name that differs only in blanks, else in case",
       "A, X\nX ,b\n\nX->A\na->b\nZZZZZZ->A\nB->A\n", text,
       "2 sub-schemas, 4 dependencies, 4 lost: nem fuggosegorzo\n"
       "warning: line 1: a sub-schema name begins or ends with a blank: "
       "\" X\"\n"
       "warning: line 2: a sub-schema name begins or ends with a blank: "
       "\"X \"\n"
       "warning: line 4: the name is in no sub-schema: \"X\" (did you mean "
       "\" X\"?)\n"
       "warning: line 5: the name is in no sub-schema: \"a\" (did you mean "
       "\"A\"?)\n"
       "warning: line 6: the name is in no sub-schema: \"ZZZZZZ\"\n"
       "warning: line 7: the name is in no sub-schema: \"B\" (did you mean "
       "\"b\"?)\n"
       "lost X->A (line 4: \"X->A\")\n"
       "  growing {X} through the sub-schemas reaches {X}, without A\n"
       "  nothing is suggested: \"X\" is in no sub-schema (probably "
       "mistyped)\n"
       "lost a->b (line 5: \"a->b\")\n"
       "  growing {a} through the sub-schemas reaches {a}, without b\n"
       "  nothing is suggested: \"a\" is in no sub-schema (probably "
       "mistyped)\n"
       "lost ZZZZZZ->A (line 6: \"ZZZZZZ->A\")\n"
       "  growing {ZZZZZZ} through the sub-schemas reaches {ZZZZZZ}, without "
       "A\n"
       "  nothing is suggested: \"ZZZZZZ\" is in no sub-schema (probably "
       "mistyped)\n"
       "lost B->A (line 7: \"B->A\")\n"
       "  growing {B} through the sub-schemas reaches {B}, without A\n"
       "  nothing is suggested: \"B\" is in no sub-schema (probably "
       "mistyped)\n"},
      {"no empty line between the blocks, a line of blanks instead",
       "A,B\n  \nA->B\nB->C\n", text,
       "4 sub-schemas, 0 dependencies, 0 lost: fuggosegorzo\n"
       "warning: line 2: a sub-schema name begins or ends with a blank: "
       "\"  \"\n"
       "warning: line 3: no empty line ends the sub-schemas, so this line "
       "is read as a sub-schema and no dependency is read: \"A->B\"\n"},
      {"CR-only line ends", "A,B\rB,C\r\rA->B\r", text,
       "1 sub-schema, 0 dependencies, 0 lost: fuggosegorzo\n"
       "warning: line 1: a CR without an LF ends no line (lines end at LF or "
       "CR LF): \"A,B\"\n"
       "warning: line 1: no empty line ends the sub-schemas, so this line "
       "is read as a sub-schema and no dependency is read: "
       "\"A,B\\rB,C\\r\\rA->B\\r\"\n"},
      {"a dependency among the sub-schemas", "A,B\nB->A\n\nA->B\n", text,
       "2 sub-schemas, 1 dependency, 0 lost: fuggosegorzo\n"
       "warning: line 2: a sub-schema line holds \"->\": \"B->A\"\n"},
      {"a sub-schema of a long line is shown in full once",
       std::string("A,B,") + std::string(100, 'L') +
           "\nB,C\n\nA->B\nB->A\nA->C\n",
       with_derivations,
       "2 sub-schemas, 3 dependencies, 0 lost: fuggosegorzo\n"
       "kept A->B (line 4: \"A->B\"): inside sub-schema 1 {A,B," +
           std::string(100, 'L') +
           "}\n"
           "kept B->A (line 5: \"B->A\"): inside sub-schema 1 (line 1, shown "
           "above)\n"
           "kept A->C (line 6: \"A->C\"):\n"
           "  1. sub-schema 1 (line 1, shown above): closing {A} adds {B}, by "
           "A->B (line 4: \"A->B\")\n"
           "  2. sub-schema 2 {B,C}: closing {B} adds {C}, by B->A (line 5: "
           "\"B->A\"); A->C (line 6: \"A->C\")\n"},
      {"comments, CR LF line ends and odd names raise nothing",
       "A,B\r\nB,C\r\n\r\nA->B   A -> C is not meant\r\nB->C\t-- see "
       "above\r\n\tB->C\r\n",
       text, "2 sub-schemas, 3 dependencies, 0 lost: fuggosegorzo\n"},
  };
  for (const auto& c : cases) {
    // A failed comparison does not end the loop, so one run reports every case that differs, each
    // under its own description.
    EXPECT_EQ(explained(c.input, c.options), c.expected) << c.what;
  }
}

// The free text after the first word, the aligned blanks and the CR LF line ends of these inputs
// must not set off a warning. Only the absence of the word "warning" is checked, which works
// because neither input contains it and the text output begins each warning with it.
TEST(ExplainWriter, BundledExamplesRaiseNoWarning) {
  for (const char* input :
       {"StudentId,Name,Email\nCourseId,Title,Credits\nStudentId,CourseId,"
        "Grade\nCourseId,Lecturer\nLecturer,Office\n\nStudentId->Name,Email  "
        "      each student has one name and address\nEmail->StudentId       "
        "      addresses are not shared\nCourseId->Office             follows "
        "from the two above\n",
        "Student,Teacher\r\nTeacher,Course\r\n\r\nStudent,Course->Teacher\r\n"
        "Teacher->Course\r\n"}) {
    EXPECT_EQ(explained(input, text).find("warning"), std::string::npos)
        << input;
  }
}

// Decodes a name as the JSON writer encodes it.
std::string bytes_of(const nlohmann::json& value) {
  // Reverses the two forms of append_json_bytes: a JSON string for valid UTF-8, an object with
  // "hex" for other bytes. Any other shape makes at() throw, so a malformed value fails the test
  // instead of decoding to nothing.
  if (value.is_string()) return value.get<std::string>();
  const std::string hex = value.at("hex").get<std::string>();
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    // Two digits make one byte: "ff" gives 255, which the cast turns into the byte 0xff.
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

TEST(ExplainWriter, JsonParsesBackExactly) {
  const std::string input =
      "A,B\n\xff,C\n\"q\\,\x01\n\n\xff->C,A\nB->C   note\n\"q\\->\x01\nA -> "
      "B\n"s;
  const nlohmann::json doc =
      nlohmann::json::parse(explained(input, {true, true}));
  EXPECT_EQ(doc["verdict"], "nem fuggosegorzo");
  EXPECT_EQ(doc["preserving"], false);
  EXPECT_EQ(doc["sub_schemas"], 3);
  EXPECT_EQ(doc["dependencies"], 5);
  EXPECT_EQ(doc["lost_count"], 2);
  // The sizes are asserted before entries are indexed, here and below, because operator[] on a
  // const nlohmann::json has no defined result for an element that is not there.
  ASSERT_EQ(doc["warnings"].size(), 1u);
  EXPECT_EQ(doc["warnings"][0]["kind"], "rest_of_line");
  EXPECT_EQ(doc["warnings"][0]["line"], 8);
  EXPECT_EQ(doc["warnings"][0]["message"],
            kind_message(warning_kind::rest_of_line));
  EXPECT_EQ(bytes_of(doc["warnings"][0]["text"]), "A -> B");

  const nlohmann::json& lost = doc["lost"];
  ASSERT_EQ(lost.size(), 2u);
  EXPECT_EQ(lost[0]["line"], 5);
  // word is the whole word as typed, with both right names, while rhs is the single name that is
  // lost. The other half of the same word, \xff->C, appears among the kept ones.
  EXPECT_EQ(bytes_of(lost[0]["word"]), "\xff->C,A");
  EXPECT_EQ(bytes_of(lost[0]["lhs"][0]), "\xff");
  EXPECT_EQ(bytes_of(lost[0]["rhs"]), "A");
  // Growing {\xff} adds C through sub-schema 2 and then stops: A is in the closure of \xff, but no
  // sub-schema holds A together with \xff or C. The two names reached are therefore \xff and C.
  EXPECT_EQ(lost[0]["reached"].size(), 2u);
  EXPECT_EQ(bytes_of(lost[1]["rhs"]), "C");

  const nlohmann::json& kept = doc["derivations"];
  // Five dependencies less the two lost ones. They keep input order: \xff->C, the one with the
  // quote, then A->A.
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0]["kept_by"], "sub_schema");
  EXPECT_EQ(kept[0]["sub_schema"], 2);
  EXPECT_EQ(bytes_of(kept[1]["lhs"][0]), "\"q\\");
  EXPECT_EQ(bytes_of(kept[1]["rhs"]), "\x01");
  EXPECT_EQ(kept[1]["kept_by"], "sub_schema");
  EXPECT_EQ(kept[2]["kept_by"], "left_side");
}

TEST(ExplainWriter, JsonSteps) {
  const nlohmann::json doc = nlohmann::json::parse(
      explained("A,B\nB,C\n\nA->X\nX->B\nB->C\nA->C\n", {true, true}));
  // A->X and X->B are lost because X is in no sub-schema, which leaves B->C as derivations[0] and
  // A->C as derivations[1]. A->C needs two steps, and the first one names both dependencies that
  // pass through X.
  const nlohmann::json& steps = doc["derivations"][1]["steps"];
  ASSERT_EQ(steps.size(), 2u);
  // Comparing parsed values ignores the order of keys and the blanks, but not the order of arrays:
  // "by" must list A->X before X->B, the order in which they fire from {A}.
  EXPECT_EQ(steps[0],
            nlohmann::json::parse(
                R"({"sub_schema": 1, "part": ["A"], "adds": ["B"], "by": [
                     {"line": 4, "word": "A->X", "lhs": ["A"], "rhs": "X"},
                     {"line": 5, "word": "X->B", "lhs": ["X"], "rhs": "B"}]})"));
  EXPECT_EQ(steps[1],
            nlohmann::json::parse(
                R"({"sub_schema": 2, "part": ["B"], "adds": ["C"], "by": [
                     {"line": 6, "word": "B->C", "lhs": ["B"], "rhs": "C"}]})"));
}

TEST(ExplainWriter, JsonBytes) {
  // The s suffix on "\0" keeps the NUL as a byte; converted from a plain literal, the string would
  // end before it. The expected strings show that 0x7f is escaped although it is ASCII, and that
  // valid multi-byte UTF-8 is copied unchanged.
  const struct {
    std::string bytes, json;
  } cases[] = {
      {"", R"("")"},
      {"A\"\\\n\r\t\x7f", R"("A\"\\\n\r\t\u007f")"},
      {"\0"s, R"("\u0000")"},
      {"\xc3\xa9\xe2\x86\x92\xf0\x9f\x98\x80",
       "\"\xc3\xa9\xe2\x86\x92\xf0\x9f\x98\x80\""},
      {"\xff", R"({"hex": "ff"})"},
      {"\xc0\x80", R"({"hex": "c080"})"},              // overlong NUL
      {"\xed\xa0\x80", R"({"hex": "eda080"})"},        // a surrogate
      {"\xf4\x90\x80\x80", R"({"hex": "f4908080"})"},  // past U+10FFFF
      {"\xe2\x86", R"({"hex": "e286"})"},              // cut short
  };
  for (const auto& c : cases) {
    // append_json_bytes appends, so every case starts from an empty string.
    std::string out;
    append_json_bytes(out, c.bytes);
    EXPECT_EQ(out, c.json) << ::testing::PrintToString(c.bytes);
    // A leading quote marks the string form. Those results are also read back by an independent
    // parser, which shows that the escapes stand for the bytes given; the hex form is settled by
    // the exact comparison above.
    if (c.json[0] == '"') {
      EXPECT_EQ(nlohmann::json::parse(out).get<std::string>(), c.bytes);
    }
  }
}

// The output must reach the callback in bounded pieces even when it is large. The loop makes 40000
// dependencies: each B->A lies inside {A,B}, and each A->C0, A->C1 and so on is lost and raises a
// warning of its own, since its right name is in no sub-schema.
TEST(ExplainWriter, HandsOnPieces) {
  std::string input = "A,B\n\n";
  // Names of their own, so that no two warnings are the same.
  for (int i = 0; i < 20000; ++i)
    input += "B->A\nA->C" + std::to_string(i) + "\n";
  std::size_t pieces = 0, largest = 0, total = 0;
  // Only sizes are recorded, so the test does not gather the output either. The limits ask for
  // more than 1,600,000 bytes in total with each piece below 70000, so a writer that built the
  // whole output before handing it on would fail.
  explain(input, {true, false}, [&](std::string_view piece) {
    ++pieces;
    largest = std::max(largest, piece.size());
    total += piece.size();
  });
  EXPECT_GT(pieces, 10u);
  EXPECT_LT(largest, 70000u);
  EXPECT_GT(total, 20000u * 80);
}

// Files saved in another encoding, or with a stray NUL: one warning about
// the whole file, first, at the line of the first NUL.
TEST(ExplainWriter, OtherEncodings) {
  using namespace std::string_literals;
  // Puts a NUL after each character, which is UTF-16LE for ASCII only: "A," becomes 41 00 2C 00.
  auto utf16le = [](const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
      out += c;
      out += '\0';
    }
    return out;
  };
  // Puts three NULs before each character, which is UTF-32BE for ASCII. The marked UTF-32 case
  // turns this into little-endian order: for "A\n" the result is 00 00 00 41 00 00 00 0A,
  // substr(3) drops the first three NULs, and three NULs added at the end leave 41 00 00 00 0A 00
  // 00 00 behind the mark.
  auto utf32be = [](const std::string& ascii) {
    std::string out;
    for (char c : ascii) out += "\0\0\0"s + c;
    return out;
  };
  const struct {
    const char* what;
    std::string input;
    const char* kind;  // of the first warning; empty: none
    // Not looked at when kind is empty, so the 0 in that case is just a filler. For the stray NUL
    // it is 3: the sub-schema line and the empty line come before the word that holds it.
    std::uint32_t line;
  } cases[] = {
      {"UTF-16, little-endian, no mark", utf16le("A,B\nB,C\n\nA->B\n"), "utf16",
       1},
      {"UTF-16 with its mark", "\xFF\xFE"s + utf16le("A,B\n\nA->B\n"), "utf16",
       1},
      {"UTF-32, big-endian", utf32be("A,B\n\nA->B\n"), "utf32", 1},
      {"UTF-32 with its mark",
       "\xFF\xFE\0\0"s + utf32be("A\n").substr(3) + "\0\0\0"s, "utf32", 1},
      {"a stray NUL in a name", "A,B\n\nA->B\0\n"s, "nul_byte", 3},
      {"UTF-8 text", "Név,Cím\n\nNév->Cím\n", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string_view> names;
    source_map map;
    const interned_input in = parse_input(c.input, &names, &map);
    std::vector<warning> found;
    // Calls the finder directly instead of searching the written text, so that kind and line can
    // be compared as values.
    find_warnings(map, in, names,
                  [&](const warning& w) { found.push_back(w); });
    // An empty kind expects no warning at all, and the loop must go on before found[0] is read,
    // because found is then empty.
    if (*c.kind == '\0') {
      EXPECT_TRUE(found.empty());
      continue;
    }
    // Only the first warning is compared. Names full of NULs may raise others after it, and what
    // matters is that the one about the whole file leads.
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(kind_name(found[0].kind), c.kind);
    EXPECT_EQ(found[0].line, c.line);
  }
}

// The join's part: its verdict line, which --lossless alone prints, then its
// certificate; in the JSON, "lossless" and "join".
TEST(ExplainWriter, LosslessJoin) {
  const struct {
    const char* what;
    std::string input;
    std::string expected;  // after the preservation part
    const char* by;
  } cases[] = {
      {"a key of a preserving decomposition", "A,B\nB,C\n\nA->B\nB->C\n",
       "lossless: sub-schema 1 {A,B} is a key, and the decomposition preserves "
       "the dependencies\n"
       "  closing it under the dependencies, each of which adds a name:\n"
       "  1. B->C (line 5: \"B->C\")\n",
       "key_preserved"},
      {"the chase", "A,B\nA,C\n\nA->B\nB->C\n",
       "lossless: the chase makes the row of sub-schema 2 {A,C} all a's in 1 "
       "step\n"
       "  the tableau: row i holds a in the names of sub-schema i and a value "
       "of its own elsewhere\n"
       "  1. A->B (line 4: \"A->B\"): rows 2 and 1 agree on {A}, so they "
       "agree on B\n",
       "chase"},
      // Sub-schema 3 is inside row 1's closure; sub-schemas 2 and 4 lack A,
      // which nothing derives, so they share the row of every name but A;
      // sub-schema 5's name E is in no dependency, so its row is its own.
      {"rows that stand for several sub-schemas, and a name in no dependency",
       "A,B,C\nB\nA,C\nC\nE\n\nA->B\nA->C\n",
       "lossy: no sub-schema's closure holds every name\n"
       "  a counterexample, a relation that satisfies every dependency and "
       "whose projections join to the row of a's, which it does not hold:\n"
       "  row 1 (sub-schemas 1,3): a in {A,B,C}, a value of its own "
       "elsewhere\n"
       "  row 2 (sub-schemas 2,4): a in every name but {A}, a value of its own "
       "elsewhere\n"
       "  row 3 (sub-schema 5): a in {} and in the names of sub-schema 5 that "
       "no dependency has, a value of its own elsewhere\n",
       "no_key"},
      {"no sub-schema holds every name in no dependency",
       "A,B,X\nA,Y\n\nA->B\n",
       "lossy: no sub-schema holds every name that no dependency has\n"
       "  sub-schema 1 {A,B,X} holds the most of them (1), but not Y, which "
       "sub-schema 2 {A,Y} holds; no dependency can give a row a in such a "
       "column\n",
       "not_all_held"},
      {"the chase's tableau, with a shared value",
       "A,B\nA,C\nD\n\nA->B\nA->C\nA->D\n",
       "lossy: the chase ends with no row all a's\n"
       "  a counterexample, a relation that satisfies every dependency and "
       "whose projections join to the row of a's, which it does not hold:\n"
       "  row 1 (sub-schema 1): a in {A,B,C}, b1 in D, a value of its own "
       "elsewhere\n"
       "  row 2 (sub-schema 2): a in {A,B,C}, b1 in D, a value of its own "
       "elsewhere\n"
       "  row 3 (sub-schema 3): a in {D}, a value of its own elsewhere\n",
       "chase"},
      {"a name in no sub-schema", "A,B\n\nA->C\n",
       "lossy: C is in no sub-schema, so the join has no such column\n",
       "uncovered"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string_view> names;
    source_map map;
    dropped_names dropped;
    const interned_input in = parse_input(c.input, &names, &map, &dropped);
    explanation ex(in, false, true);
    // The closure rules are asked for before anything is written. Writing derivations takes them
    // out of the explanation, after which closure_rules() throws std::logic_error; the writes
    // below leave derivations off, so one explanation can serve all three.
    const lossless_result join =
        test_lossless(in, &dropped, ex.preserved(), ex.closure_rules(), true);
    std::string plain, out, json;
    write_explanation(map, in, names, ex, text,
                      [&](std::string_view piece) { plain += piece; });
    write_explanation(
        map, in, names, ex, text, [&](std::string_view piece) { out += piece; },
        &join);
    // The output with the join must begin with exactly the output without it. This is an assertion
    // because the substr after it throws when out is shorter than plain.
    ASSERT_EQ(out.substr(0, plain.size()), plain);
    EXPECT_EQ(out.substr(plain.size()), c.expected);
    // The line alone, without the sub-schema's names.
    std::string head = c.expected.substr(0, c.expected.find('\n') + 1);
    // lossless_line leaves out the sub-schema's names, so the first braced list is cut from the
    // expected line together with the blank before it: "lossless: sub-schema 1 {A,B} is a key,
    // ..." becomes "lossless: sub-schema 1 is a key, ...". Lines without braces stay as they are.
    if (const std::size_t at = head.find(" {"); at != head.npos)
      head.erase(at, head.find('}', at) + 1 - at);
    // join.name is no_id when there is no uncovered name to report, and no_id must not be used as
    // an index into names. In the case with A->C over {A,B} it is the id of C.
    EXPECT_EQ(lossless_line(join, join.name == no_id ? "" : names[join.name]),
              head);
    write_explanation(
        map, in, names, ex, {true, false},
        [&](std::string_view piece) { json += piece; }, &join);
    const nlohmann::json doc = nlohmann::json::parse(json);
    EXPECT_EQ(doc["lossless"], join.lossless);
    EXPECT_EQ(doc["join"]["by"], c.by);
  }
}

// What to add: in the text after the join, in the JSON as "repair"; the lost
// dependencies then without their own hint.
TEST(ExplainWriter, Repair) {
  // In the first case adding {Name,Room} keeps both lost dependencies: Name->Room lies inside it,
  // and StudentId,CourseId->Room follows because StudentId gives Name in sub-schema 1 and Name
  // then gives Room. {StudentId,CourseId} closes to all four names, which makes it a key. In the
  // second case c is in no sub-schema, so B->c stays lost, lost_after is 1, and no key is offered
  // for the join.
  const struct {
    const char* what;
    std::string input;
    std::string expected;  // after the lost dependencies and the join
    nlohmann::json json;
  } cases[] = {
      {"one sub-schema keeps both, and a key",
       "StudentId,Name\nCourseId,Room\n\nStudentId->Name\nName->Room\n"
       "StudentId,CourseId->Room\n",
       "to keep the lost dependencies, add 1 sub-schema (checked: with it "
       "nothing is lost; dropping a name from one loses a dependency it keeps; "
       "chosen greedily, so fewer may do):\n"
       "  {Name,Room}, for Name->Room (line 5: \"Name->Room\"); "
       "StudentId,CourseId->Room (line 6: \"StudentId,CourseId->Room\")\n"
       "to make the join lossless, add {StudentId,CourseId}, a key (checked: "
       "the join is then lossless; no name can be dropped from it)\n",
       R"({"add": [{"sub_schema": ["Name", "Room"], "keeps": [
             {"line": 5, "word": "Name->Room", "lhs": ["Name"], "rhs": "Room"},
             {"line": 6, "word": "StudentId,CourseId->Room",
              "lhs": ["StudentId", "CourseId"], "rhs": "Room"}]}],
           "not_repaired": [], "lost_after": 0,
           "join": {"lossless": true, "key": ["StudentId", "CourseId"],
                    "reduced": true}})"_json},
      {"a name in no sub-schema", "A,B\nB,C\n\nA->B\nB->c\nA->C\n",
       "to keep the lost dependencies, add 1 sub-schema (checked: with it only "
       "1 dependency below is lost; dropping a name from one loses a "
       "dependency it keeps; chosen greedily, so fewer may do):\n"
       "  {A,C}, for A->C (line 6: \"A->C\")\n"
       "not repaired: B->c (line 5: \"B->c\"): \"c\" is in no sub-schema "
       "(probably mistyped)\n"
       "the join stays lossy: \"c\" is in no sub-schema (probably mistyped)\n",
       R"({"add": [{"sub_schema": ["A", "C"], "keeps": [
             {"line": 6, "word": "A->C", "lhs": ["A"], "rhs": "C"}]}],
           "not_repaired": [{"line": 5, "word": "B->c", "lhs": ["B"],
                             "rhs": "c", "name_in_no_sub_schema": "c"}],
           "lost_after": 1,
           "join": {"lossless": false, "name_in_no_sub_schema": "c"}})"_json},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string_view> names;
    source_map map;
    dropped_names dropped;
    interned_input in = parse_input(c.input, &names, &map, &dropped);
    explanation ex(in, false, true);
    const lossless_result join =
        test_lossless(in, &dropped, ex.preserved(), ex.closure_rules(), true);
    // The order follows the data: the plan is made from the explanation, and the key from the plan
    // and the closure rules, so all of it comes before the writes below. repair_join takes the
    // plan because the key has to suit the decomposition with the planned sub-schemas added.
    const repair_plan plan = plan_repairs(in, ex);
    const key_repair key =
        repair_join(in, plan, &dropped, {}, ex.closure_rules());
    std::string plain, out, json;
    // Written with the join but without plan and key, so what separates plain from out is the
    // repair part and the hints it replaces.
    write_explanation(
        map, in, names, ex, text,
        [&](std::string_view piece) { plain += piece; }, &join);
    write_explanation(
        map, in, names, ex, text, [&](std::string_view piece) { out += piece; },
        &join, &plan, &key);
    // The lost dependencies lose their hint lines, nothing else.
    std::string hints_dropped;
    // Every line of the output ends in LF, so splitting with getline and adding "\n" again gives
    // back the exact text apart from the lines left out.
    std::istringstream lines(plain);
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with("  nothing is suggested") &&
          !line.starts_with("  a sub-schema holding"))
        hints_dropped += line + "\n";
    }
    // As in the join test, the prefix is asserted first so that substr cannot be asked to start
    // past the end of out.
    ASSERT_EQ(out.substr(0, hints_dropped.size()), hints_dropped);
    EXPECT_EQ(out.substr(hints_dropped.size()), c.expected);
    write_explanation(
        map, in, names, ex, {true, false},
        [&](std::string_view piece) { json += piece; }, &join, &plan, &key);
    EXPECT_EQ(nlohmann::json::parse(json)["repair"], c.json);
  }
}

// Large reached sets that contain one another are written as another lost
// dependency's line and what they add: resolved, every one is what the
// library's explainer says its growth reaches, in both forms, and together they
// say less than the sets whole. Chains of links, some missing, with lost
// dependencies on them; lines shuffled, some twice.
// An input file of these lines, with what the named readers read from it.
struct read_input {
  // The same input in two forms: text is what parse_input reads, d and f are what the library's
  // named functions take. Both come from the same lines, so a difference found later lies in the
  // results and not in the inputs.
  std::string text;
  decomposition d;
  // In the order of the lines, but one word can give several entries, so a position in f is not a
  // line number with an offset.
  dep_list f;
};
read_input input_of(const std::vector<std::string>& schema_lines,
                    const std::vector<std::string>& dep_lines) {
  read_input out;
  for (const std::string& line : schema_lines) {
    out.text += line + "\n";
    out.d.push_back(read_rel(line));
  }
  // The empty line ends the sub-schemas; without it the dependency lines would be read as
  // sub-schemas too. It also fixes the numbering: dep_lines[i] is on line schema_lines.size() + 2
  // + i.
  out.text += "\n";
  for (const std::string& line : dep_lines) {
    out.text += line + "\n";
    for (const dep& one : read_dep(line)) out.f.push_back(one);
  }
  return out;
}

TEST(ExplainWriter, SharedReachedSetsAddUpToTheirGrowths) {
  // Summed over all seeds and checked after the loop: entries written as a reference to another
  // line, names written out, and names the sets would take if each were written whole.
  std::size_t shared = 0, written = 0, whole = 0;
  for (unsigned seed = 0; seed < 100; ++seed) {
    // The engine is seeded from the loop counter, so a failure that prints its seed can be run
    // again. The draws are the same with every standard library, but what std::shuffle makes of
    // them may differ.
    std::mt19937 rng(seed);
    const int n = 20 + static_cast<int>(rng() % 60);
    auto x = [](int i) { return "X" + std::to_string(i); };
    std::vector<std::string> schema_lines, dep_lines;
    for (int i = 0; i + 1 < n; ++i) {
      // About one link in eight gets no sub-schema while its dependency is still listed. Growths
      // along the chain stop at such gaps, and dependencies that reach across them can be lost,
      // with reached sets that overlap.
      if (rng() % 8 != 0) schema_lines.push_back(x(i) + "," + x(i + 1));
      dep_lines.push_back(x(i) + "->" + x(i + 1));
    }
    for (int k = 0; k < n; ++k) {
      const int a = static_cast<int>(rng() % n),
                b = static_cast<int>(rng() % n);
      if (seed % 3 == 0) {
        // Lost links of an acyclic chain, grown in its order rather than
        // in the order of their lines.
        dep_lines.push_back(x(a) + "->L" + std::to_string(a));
        continue;
      }
      std::string left = x(a);
      // The second name may equal the first, so left sides such as X3,X3 occur too.
      if (rng() % 4 == 0) left += "," + x(static_cast<int>(rng() % n));
      dep_lines.push_back(left + "->" + x(b));
      // push_back of the vector's own last element is allowed by the standard even when it
      // reallocates.
      if (rng() % 4 == 0) dep_lines.push_back(dep_lines.back());
    }
    std::shuffle(schema_lines.begin(), schema_lines.end(), rng);
    std::shuffle(dep_lines.begin(), dep_lines.end(), rng);
    const read_input read = input_of(schema_lines, dep_lines);
    const std::string& input = read.text;
    const decomposition& d = read.d;
    const dep_list& f = read.f;
    const std::string what = "seed " + std::to_string(seed);
    const nlohmann::json doc =
        nlohmann::json::parse(explained(input, {true, false}));
    // The line of each dependency: one per line after the empty one.
    std::map<int, const nlohmann::json*> by_line;
    // The pointers lead into doc, which is const and outlives the map, so they stay valid.
    for (const nlohmann::json& e : doc["lost"]) by_line[e["line"]] = &e;
    std::function<std::set<std::string>(const nlohmann::json&, int)> resolve =
        [&](const nlohmann::json& e, int depth) {
          std::set<std::string> out;
          for (const auto& name : e["reached"]) out.insert(bytes_of(name));
          if (e.contains("plus_reached_of_line")) {
            const int line = e["plus_reached_of_line"];
            // Always to a line above, whatever order the sets were
            // grown in.
            EXPECT_LT(line, e["line"]) << what;
            // The depth limit ends the recursion if references ever form a circle. A proper chain
            // cannot come near it: n is at most 79, which makes at most 78 links and 158 further
            // lines.
            if (!by_line.count(line) || depth > 1000) {
              // ADD_FAILURE with a return is used because the ASSERT macros return without a
              // value, which a lambda returning a set cannot do.
              ADD_FAILURE() << what << ": line " << line;
              return out;
            }
            for (const std::string& a : resolve(*by_line[line], depth + 1)) {
              // The names written beside a reference must be just what it does not cover; a name
              // found in both would be written twice.
              EXPECT_EQ(out.count(a), 0u) << what << ": " << a << " twice";
              out.insert(a);
            }
          }
          return out;
        };
    const std::string out = explained(input, text);
    std::size_t lost_seen = 0;
    // Its sets, whole (checked against the growths of the transcription by
    // the differential test).
    explainer whole_sets(d, f);
    for (const nlohmann::json& e : doc["lost"]) {
      const int line = e["line"];
      const std::string& word = dep_lines[line - schema_lines.size() - 2];
      const dep_list deps = read_dep(word);
      // Finds the first equal dependency. Repeated lines all resolve to that one, which is enough
      // because equal left sides reach the same set. deps[0] is the whole word, since the words
      // generated here have one right name each.
      const std::size_t i = static_cast<std::size_t>(
          std::find(f.begin(), f.end(), deps[0]) - f.begin());
      const attr_list z = whole_sets.explain(i).reached;
      const std::set<std::string> reached = resolve(e, 0);
      EXPECT_EQ(reached, std::set<std::string>(z.begin(), z.end()))
          << what << ", line " << line;
      // The text says the same.
      std::string names;
      for (const auto& name : e["reached"]) {
        if (!names.empty()) names += ',';
        names += bytes_of(name);
      }
      std::string clause;
      if (e.contains("plus_reached_of_line")) {
        clause = "what line ";
        clause += std::to_string(e["plus_reached_of_line"].get<int>());
        clause += " reaches";
        if (!names.empty()) clause += ", and {" + names + '}';
        ++shared;
      } else {
        clause = '{' + names + '}';
      }
      // The left side is matched up to its first name without the closing brace, because a second
      // name may follow.
      EXPECT_NE(out.find("(line " + std::to_string(line) + ": \"" + word +
                         "\")\n  growing {" + e["lhs"][0].get<std::string>()),
                std::string::npos)
          << what << ", line " << line;
      EXPECT_NE(out.find(" through the sub-schemas reaches " + clause +
                         ", without " + e["rhs"].get<std::string>() + "\n"),
                std::string::npos)
          << what << ", line " << line << ": " << clause;
      written += e["reached"].size();
      whole += z.size();
      ++lost_seen;
    }
    EXPECT_EQ(lost_seen, doc["lost_count"].get<std::size_t>()) << what;
  }
  // Guards the test itself: if the random inputs stopped producing shared sets, the checks above
  // would pass without having tried a reference.
  EXPECT_GT(shared, 100u);
  EXPECT_LT(written, whole);
}

// Derivations along a path (each link's back dependency derives through
// all the links before it) refer to the earlier ones they reach, and so do
// those of other targets that go the same way (Xj->Tj, through X0 and
// {X1,Tj}, refers to Xj->X0). Every
// derivation of the JSON is replayed with closures under the whole list:
// a sub-schema step's part lies in the grown set and the sub-schema, its
// gains in the sub-schema and the part's closure, fired by its
// dependencies in order; a referring step names a derivation written
// before it, whose left side lies in the grown set and whose right side
// it adds. The text says the same.
TEST(ExplainWriter, DerivationsReferToEarlierOnesTheyReach) {
  // referring counts the steps that point to an earlier derivation, to_others those whose target
  // has another right side, and to_copies those whose target has the same left and right sides. A
  // reference from X5->X0 to X4->X0 counts in the first alone. steps_seen counts both kinds of
  // step.
  std::size_t referring = 0, to_others = 0, to_copies = 0, steps_seen = 0;
  for (unsigned seed = 0; seed < 30; ++seed) {
    std::mt19937 rng(seed);
    // Chains of 10 to 49 names. They have to be this long because a derivation is referred to only
    // from derivations_referred_from (32) steps and named dependencies on.
    const int n = 10 + static_cast<int>(rng() % 40);
    auto x = [](int i) { return "X" + std::to_string(i); };
    std::vector<std::string> schema_lines, dep_lines;
    for (int i = 0; i + 1 < n; ++i) {
      // No dependency mentions the Y names, so they enlarge the sub-schemas without taking part in
      // a derivation.
      schema_lines.push_back(x(i) + "," + x(i + 1) + ",Y" + std::to_string(i));
      dep_lines.push_back(x(i) + "->" + x(i + 1));
    }
    std::shuffle(schema_lines.begin(), schema_lines.end(), rng);
    std::shuffle(dep_lines.begin(), dep_lines.end(), rng);
    // The back dependencies mostly in order, some swapped, some twice, some
    // with a second name on the left.
    std::vector<std::string> back;
    // Starts at 2 because X1 and X0 share a sub-schema, so X1->X0 would need no steps. X3->X0 goes
    // down the chain: closing {X3} gives X0, X1 and X2, of which {X2,X3,Y2} takes X2; {X1,X2,Y1}
    // then takes X1, and {X0,X1,Y0} takes X0. Each step can name about as many dependencies as the
    // index it starts from, so these derivations get long quickly if none refers to another.
    for (int j = 2; j < n; ++j) {
      std::string left = x(j);
      if (rng() % 6 == 0) left += "," + x(static_cast<int>(rng() % n));
      back.push_back(left + "->" + x(0));
      // Gives two equal dependencies on one line with one word, which a reference could not tell
      // apart.
      if (rng() % 8 == 0) back.back() += "," + x(0);  // twice in one word
      if (rng() % 6 == 0) back.push_back(back.back());
    }
    for (std::size_t k = 0; k + 1 < back.size(); ++k) {
      if (rng() % 5 == 0) std::swap(back[k], back[k + 1]);
    }
    // Added after the shuffle, so the back dependencies stay behind the links and mostly in rising
    // order. Derivations from smaller indices are then written first, where later ones can refer
    // to them.
    dep_lines.insert(dep_lines.end(), back.begin(), back.end());
    // Each Tj lies only in {X1,Tj}, so Xj->Tj follows the path of Xj->X0 down to X1 and ends
    // differently. Coming after the back dependencies, it can refer to their derivations although
    // its right side is another name.
    for (int j = 2; j < n; j += 1 + static_cast<int>(rng() % 3)) {
      const std::string t = "T" + std::to_string(j);
      schema_lines.push_back(x(1) + "," + t);
      dep_lines.push_back(x(1) + "->" + t);
      dep_lines.push_back(x(j) + "->" + t);
    }
    const read_input read = input_of(schema_lines, dep_lines);
    const std::string& input = read.text;
    const decomposition& d = read.d;
    const dep_list& f = read.f;
    const std::string what = "seed " + std::to_string(seed);
    const std::string json = explained(input, {true, true});
    const nlohmann::json doc = nlohmann::json::parse(json);
    const std::string out = explained(input, with_derivations);
    {
      // One explanation written twice refers in the second only to what the
      // second wrote.
      std::vector<std::string_view> names;
      source_map map;
      const interned_input in = parse_input(input, &names, &map);
      explanation ex(in);
      std::string again;
      for (const explain_options options : {with_derivations, {true, true}}) {
        // Cleared for each round, so after the loop again holds only the JSON, the second writing
        // of the same explanation. It must equal the JSON of a fresh explanation.
        again.clear();
        write_explanation(map, in, names, ex, options,
                          [&](std::string_view piece) { again += piece; });
      }
      EXPECT_EQ(again, json) << what;
      // The derivations took the closure rules: asking for them is a fault.
      EXPECT_THROW(static_cast<void>(ex.closure_rules()), std::logic_error);
    }
    auto names_of = [](const nlohmann::json& list) {
      attr_list out;
      for (const auto& name : list) out.push_back(bytes_of(name));
      return out;
    };
    auto joined = [](const attr_list& names) {
      std::string out;
      for (const std::string& a : names) out += (out.empty() ? "" : ",") + a;
      return out;
    };
    // Compares as sets, because order and repetition on a left side carry no meaning: "X3,X3"
    // equals "X3".
    auto same = [](const attr_list& a, const attr_list& b) {
      return std::set(a.begin(), a.end()) == std::set(b.begin(), b.end());
    };
    const nlohmann::json& kept = doc["derivations"];
    for (std::size_t e = 0; e < kept.size(); ++e) {
      const nlohmann::json& entry = kept[e];
      if (entry["kept_by"] != "steps") continue;
      const std::string at =
          what + ", line " + std::to_string(entry["line"].get<int>());
      // The grown set of the replay: it starts as the left side and takes in each step's gains, so
      // a step may use only what came before it.
      attr_list z = names_of(entry["lhs"]);
      const std::string rhs = entry["rhs"];
      for (const nlohmann::json& step : entry["steps"]) {
        ++steps_seen;
        const attr_list part = names_of(step["part"]);
        const attr_list adds = names_of(step["adds"]);
        ASSERT_TRUE(oracle::resze(part, z)) << at;
        if (step.contains("as_for")) {
          const nlohmann::json& as_for = step["as_for"];
          // The search ends before entry e, so neither the entry itself nor a later one can be
          // found. The line alone would not do, as one line can hold several dependencies.
          const auto earlier = std::find_if(
              kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(e),
              [&](const nlohmann::json& k) {
                return k["line"] == as_for["line"] &&
                       k["word"] == as_for["word"] &&
                       k["lhs"] == as_for["lhs"] && k["rhs"] == as_for["rhs"];
              });
          // The end of the searched range is begin + e, and that is what find_if returns when
          // nothing matches, not kept.end().
          ASSERT_NE(earlier, kept.begin() + static_cast<std::ptrdiff_t>(e))
              << at << ": refers to no derivation before it";
          EXPECT_TRUE(same(part, names_of(as_for["lhs"]))) << at;
          const std::string other = as_for["rhs"];
          // A copy of itself only on a line of its own (one in the same
          // word would read as itself).
          if (other != rhs) {
            ++to_others;
          } else if (same(part, names_of(entry["lhs"]))) {
            EXPECT_NE(as_for["line"], entry["line"]) << at;
            ++to_copies;
          }
          EXPECT_EQ(adds, attr_list{other}) << at;
          const std::string word = bytes_of(as_for["word"]);
          std::string said = ". as for ";
          said += word.substr(0, word.find("->"));
          said += "->" + other;
          said += " (line " + std::to_string(as_for["line"].get<int>());
          said += ": \"" + word;
          said += "\") above: {" + joined(part);
          said += "} adds {" + other;
          said += "}\n";
          EXPECT_NE(out.find(said), std::string::npos) << at;
          ++referring;
        } else {
          // Numbers in the output start at 1 and positions in d at 0. A 0 would wrap round to a
          // huge index, and at() throws for that.
          const attr_list& r = d.at(step["sub_schema"].get<std::size_t>() - 1);
          ASSERT_TRUE(oracle::resze(part, r)) << at;
          ASSERT_TRUE(oracle::resze(adds, r)) << at;
          ASSERT_TRUE(oracle::resze(adds, oracle::lezart(f, part))) << at;
          // Starts from the part and not from z: the named dependencies have to work from the
          // names the step says it closes. For part {X3}, firing X3->X0, X0->X1 and X1->X2 in turn
          // makes X2 available, and each needs the one before it.
          attr_list fired = part;
          for (const nlohmann::json& by : step["by"]) {
            const dep named{names_of(by["lhs"]), by["rhs"].get<std::string>()};
            ASSERT_TRUE(std::any_of(f.begin(), f.end(), [&](const dep& g) {
              return g.rhs == named.rhs && same(g.lhs, named.lhs);
            })) << at;
            ASSERT_TRUE(oracle::resze(named.lhs, fired)) << at;
            fired = oracle::uniostr(fired, named.rhs);
          }
          // The named dependencies must be enough for the gains by themselves; that the gains lie
          // in the closure under the whole list was checked above and would not show this.
          ASSERT_TRUE(oracle::resze(adds, fired)) << at;
        }
        z = oracle::unio(z, adds);
      }
      // After the last step, whether an ordinary one or a reference, the right side must have been
      // reached; otherwise the derivation stops short of what it explains.
      EXPECT_TRUE(oracle::eleme(rhs, z)) << at;
    }
  }
  // These lower bounds make sure that the random inputs really led to references of each kind. The
  // last one asks that ordinary steps outnumber the referring ones, so both branches of the replay
  // are well used.
  EXPECT_GT(referring, 100u);
  EXPECT_GT(to_others, 50u);
  EXPECT_GT(to_copies, 10u);
  EXPECT_GT(steps_seen, 2 * referring);
}

}  // namespace
}  // namespace fdpreserve
