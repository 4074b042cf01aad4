/*
 * Turns one input into a summary_row and writes that row as a tab-separated or JSON line.
 * summarise parses the text, asks the explanation which dependencies are lost, traces them back to
 * their words and collects warnings, copying what it keeps so that the row outlives the text. The
 * writers only read the row, and a non-empty error makes them leave out the analysis. They need
 * the same lossless flag as summarise.
 */
#include "summary.h"

#include "explain_writer.h"
#include "explanation.h"
#include "lossless.h"
#include "readers.h"
#include "report.h"
#include "source_map.h"
#include "warnings.h"

namespace fdpreserve {

// row must come in fresh: lost words are appended and warnings counted up from what it holds.
void summarise(std::string_view text, bool lossless, summary_row& row) {
  std::vector<std::string_view> names;
  source_map map;
  dropped_names dropped;
  const interned_input in =
      parse_input(text, &names, &map, lossless ? &dropped : nullptr);
  const explanation ex(in, false, lossless);
  row.preserved = ex.preserved();
  row.dependencies = in.dep_count();
  row.lost = ex.lost_count();
  for (std::size_t i = 0; !ex.preserved() && i < map.word_count(); ++i) {
    const source_map::word w = map.word_at(i);
    // A word with first 3 and count 2 owns dependencies 3 and 4. If both are lost, row.lost counts
    // two but the word is listed once, hence the break.
    for (dep_id d = w.first; d != w.first + w.count; ++d) {
      if (ex.lost(d)) {
        row.lost_words.emplace_back(w.text);
        break;
      }
    }
  }
  find_warnings(map, in, names, [&](const warning& w) {
    // Only the first call sees 0 and goes on to fill the fields. First means first reported, not
    // lowest line: no_dependency comes before warnings about sub-schema lines.
    if (row.warnings++ > 0) return;
    row.warning_line = w.line;
    row.warning_kind = kind_name(w.kind);
    row.warning_text = w.text;
  });
  if (lossless) {
    row.lossless =
        test_lossless(in, &dropped, ex.preserved(), ex.closure_rules(), false)
            .lossless;
  }
}

namespace {

void append_field(std::string& out, std::string_view bytes) {
  for (char c : bytes) {
    switch (c) {
      // Escaped too, so that a written \t can only mean a tab, not a backslash and a t.
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
}

// error is tested first because preserved is still false in a failed row and would read as a
// verdict.
std::string_view verdict_of(const summary_row& row) {
  if (!row.error.empty()) return "error";
  return row.preserved ? verdict_preserved : verdict_not_preserved;
}

}  // namespace

std::string tsv_header(bool lossless) {
  return std::string(
             "path\tverdict\tdependencies\tlost\tlost_words\twarnings"
             "\tfirst_warning") +
         (lossless ? "\tjoin" : "") + "\terror\n";
}

void append_tsv_row(std::string& out, const summary_row& row, bool lossless) {
  append_field(out, row.path);
  out += '\t';
  out += verdict_of(row);
  out += '\t';
  if (row.error.empty()) {
    out += std::to_string(row.dependencies);
    out += '\t';
    out += std::to_string(row.lost);
    out += '\t';
    for (std::size_t i = 0; i < row.lost_words.size(); ++i) {
      if (i > 0) out += ' ';
      append_field(out, row.lost_words[i]);
    }
    out += '\t';
    out += std::to_string(row.warnings);
    out += '\t';
    if (row.warnings > 0) {
      out += "line ";
      out += std::to_string(row.warning_line);
      out += ": ";
      out += row.warning_kind;
      out += ": ";
      append_field(out, row.warning_text);
    }
    if (lossless) {
      out += '\t';
      // A missing result is written as lossy.
      out += row.lossless.value_or(false) ? "lossless" : "lossy";
    }
    out += '\t';
  } else {
    // Empty fields keep the message under the error column: five tabs pass dependencies to
    // first_warning, a sixth passes join. A new column must change these strings, the header and
    // the branch above together.
    out += lossless ? "\t\t\t\t\t\t" : "\t\t\t\t\t";
    append_field(out, row.error);
  }
  out += '\n';
}

void append_json_row(std::string& out, const summary_row& row, bool lossless) {
  out += "{\"path\": ";
  append_json_bytes(out, row.path);
  if (!row.error.empty()) {
    out += ", \"error\": ";
    append_json_bytes(out, row.error);
    out += "}\n";
    return;
  }
  out += ", \"verdict\": \"";
  out += verdict_of(row);
  out += "\", \"preserving\": ";
  out += row.preserved ? "true" : "false";
  out += ", \"dependencies\": ";
  out += std::to_string(row.dependencies);
  out += ", \"lost_count\": ";
  out += std::to_string(row.lost);
  out += ", \"lost\": [";
  for (std::size_t i = 0; i < row.lost_words.size(); ++i) {
    if (i > 0) out += ", ";
    append_json_bytes(out, row.lost_words[i]);
  }
  out += "], \"warnings\": ";
  out += std::to_string(row.warnings);
  out += ", \"first_warning\": ";
  if (row.warnings == 0) {
    out += "null";
  } else {
    out += "{\"line\": ";
    out += std::to_string(row.warning_line);
    out += ", \"kind\": \"";
    out += row.warning_kind;
    out += "\", \"text\": ";
    append_json_bytes(out, row.warning_text);
    out += '}';
  }
  if (lossless) {
    out += ", \"lossless\": ";
    out += row.lossless.value_or(false) ? "true" : "false";
  }
  out += "}\n";
}

}  // namespace fdpreserve
