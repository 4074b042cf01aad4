// The report: every line of the input, an empty line, and the verdict line.
#ifndef FDPRESERVE_REPORT_H_
#define FDPRESERVE_REPORT_H_

#include <cstring>
#include <string>
#include <string_view>

#include "format.h"

namespace fdpreserve {

// The platform's text line end, which every line of the report ends with.
#ifdef _WIN32
inline constexpr std::string_view text_line_end = "\r\n";
#else
inline constexpr std::string_view text_line_end = "\n";
#endif

inline constexpr std::string_view verdict_preserved = "fuggosegorzo";
inline constexpr std::string_view verdict_not_preserved = "nem fuggosegorzo";

// Writes the report of input through write(std::string_view): each line of
// the input (as format.h splits lines) followed by eol, where the last line
// is the text after the last LF, so an input that ends with an LF (or is
// empty) gives one more, empty, line; then eol alone; then the verdict line.
// decide() is called once, after the echo has been written, and returns
// whether the dependencies are preserved: the caller may let go of input
// there. Runs of lines that need no change are written as one piece.
template <class Write, class Decide>
void write_report(std::string_view input, std::string_view eol, Write&& write,
                  Decide&& decide) {
  std::size_t start = 0;  // first byte not yet written
  if (eol == "\n") {
    // The input's own LFs are the line ends wanted: only a CR that belongs
    // to a line end is left out.
    for (std::size_t pos = 0;; ++pos) {
      const void* cr =
          std::memchr(input.data() + pos, '\r', input.size() - pos);
      if (cr == nullptr) break;
      pos = static_cast<const char*>(cr) - input.data();
      if (!format::is_line_end_cr(input, pos)) continue;
      write(input.substr(start, pos - start));
      start = pos + 1;
    }
  } else {
    for (std::size_t line_start = 0;;) {
      const void* found = std::memchr(input.data() + line_start, '\n',
                                      input.size() - line_start);
      if (found == nullptr) break;
      const std::size_t lf = static_cast<const char*>(found) - input.data();
      const std::size_t body_end =
          line_start +
          format::line_body(input.substr(line_start, lf - line_start), true)
              .size();
      write(input.substr(start, body_end - start));
      write(eol);
      start = line_start = lf + 1;
    }
  }
  write(input.substr(start));
  write(eol);
  write(eol);
  write(decide() ? verdict_preserved : verdict_not_preserved);
  write(eol);
}

// The whole report as one string.
inline std::string report_text(std::string_view input, bool preserved,
                               std::string_view eol = text_line_end) {
  std::string report;
  write_report(
      input, eol, [&](std::string_view piece) { report += piece; },
      [&] { return preserved; });
  return report;
}

}  // namespace fdpreserve

#endif  // FDPRESERVE_REPORT_H_
