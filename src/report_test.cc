/*
 * Compares report_text's output byte for byte with expected strings, for LF and CR LF line ends,
 * so that a lost or doubled CR or empty line shows up.
 */
#include "report.h"

#include <gtest/gtest.h>

#include <string>

namespace fdpreserve {
namespace {

using namespace std::string_literals;

// Only a CR right before an LF is dropped: "A\r\r\n" becomes "A\r\n", and a final CR with no LF
// stays.
TEST(Report, EchoLineByLine) {
  const struct {
    std::string input;
    bool preserved;
    std::string report;
  } cases[] = {
      {"", true, "\n\nfuggosegorzo\n"},
      {"A,B\nB,C\n\nA->B\nB->C\n", true,
       "A,B\nB,C\n\nA->B\nB->C\n\n\nfuggosegorzo\n"},
      {"A,B\nB,C\n\nA->B\nB->C", false,
       "A,B\nB,C\n\nA->B\nB->C\n\nnem fuggosegorzo\n"},
      {"A\r\n\r\nA->B\r\n", true, "A\n\nA->B\n\n\nfuggosegorzo\n"},
      {"A\r\r\nB\rC\r", true, "A\r\nB\rC\r\n\nfuggosegorzo\n"},
      {"\n\n\n", true, "\n\n\n\n\nfuggosegorzo\n"},
      {"\r\n", true, "\n\n\nfuggosegorzo\n"},
      {"\r", true, "\r\n\nfuggosegorzo\n"},
      {"a\0b\n\xff"s, true, "a\0b\n\xff\n\nfuggosegorzo\n"s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(report_text(c.input, c.preserved, "\n"), c.report)
        << "input: " << c.input;
  }
}

TEST(Report, CrLfLineEnds) {
  // B's CR goes with its LF and is not doubled; C's has no LF, so it stays before the added line
  // end.
  EXPECT_EQ(report_text("A\nB\r\nC\r", true, "\r\n"),
            "A\r\nB\r\nC\r\r\n\r\nfuggosegorzo\r\n");
  EXPECT_EQ(report_text("", false, "\r\n"), "\r\n\r\nnem fuggosegorzo\r\n");
}

}  // namespace
}  // namespace fdpreserve
