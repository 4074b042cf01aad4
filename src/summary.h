// One input of a batch in one row: its verdict and counts, as a tab-separated
// row or a JSON line.
#ifndef FDPRESERVE_SUMMARY_H_
#define FDPRESERVE_SUMMARY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fdpreserve {

struct summary_row {
  std::string path;
  // Non-empty when the input could not be read (or its report written):
  // the message, with the system's reason; the other fields are then unset.
  std::string error;
  bool preserved = false;
  std::size_t dependencies = 0, lost = 0;
  // The dependency words that yield a lost dependency, each once, in input
  // order.
  std::vector<std::string> lost_words;
  std::size_t warnings = 0;
  // The first warning: its line, kind and the text it is about.
  std::uint32_t warning_line = 0;
  std::string warning_kind, warning_text;
  std::optional<bool> lossless;  // when asked for
};

// Analyses the bytes of an input file into row (all but path and error),
// with the lossless-join test when lossless. Throws too_large and
// std::bad_alloc.
void summarise(std::string_view text, bool lossless, summary_row& row);

// The header row of the tab-separated form, and a row: fields separated by
// tabs, a backslash, tab, LF and CR in a field written \\, \t, \n and \r, so
// that no path or name can break a row.
std::string tsv_header(bool lossless);
void append_tsv_row(std::string& out, const summary_row& row, bool lossless);

// The row as one line of JSON (names as the explanation's JSON writes them).
void append_json_row(std::string& out, const summary_row& row, bool lossless);

}  // namespace fdpreserve

#endif  // FDPRESERVE_SUMMARY_H_
