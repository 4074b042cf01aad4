// The report: every line of the input, an empty line, and the verdict line.
#ifndef FDPRESERVE_REPORT_H_
#define FDPRESERVE_REPORT_H_

#include <cstring>
#include <string>
#include <string_view>

namespace fdpreserve {

// The platform's text line end, which every line of the report ends with.
#ifdef _WIN32
inline constexpr std::string_view text_line_end = "\r\n";
#else
inline constexpr std::string_view text_line_end = "\n";
#endif

// Writes the echo of input through write(std::string_view): each line of the
// input without its line end, followed by eol. A CR right before an LF belongs
// to the line end. The last line is the text after the last LF, so an input
// that ends with an LF (or is empty) gives one more, empty, line. Runs of
// lines that need no change are written as one piece.
template <class Write>
void write_echo(std::string_view input, std::string_view eol, Write&& write) {
  const bool lf_only = eol == "\n";
  std::size_t start = 0;  // first byte not yet written
  std::size_t pos = 0;    // where to look for the next LF
  for (;;) {
    const void* found =
        std::memchr(input.data() + pos, '\n', input.size() - pos);
    if (found == nullptr) break;
    const std::size_t lf = static_cast<const char*>(found) - input.data();
    pos = lf + 1;
    const bool cr = lf > 0 && input[lf - 1] == '\r';
    if (lf_only && !cr) continue;  // the LF is already the line end wanted
    write(input.substr(start, lf - (cr ? 1 : 0) - start));
    write(eol);
    start = pos;
  }
  write(input.substr(start));
  write(eol);
}

// The last line of the report, with its line end.
inline std::string verdict_line(bool preserved, std::string_view eol) {
  std::string line = preserved ? "fuggosegorzo" : "nem fuggosegorzo";
  line += eol;
  return line;
}

// The whole report, as the tool writes it.
inline std::string make_report(std::string_view input, bool preserved,
                               std::string_view eol = text_line_end) {
  std::string report;
  write_echo(input, eol, [&](std::string_view piece) { report += piece; });
  report += eol;
  report += verdict_line(preserved, eol);
  return report;
}

}  // namespace fdpreserve

#endif  // FDPRESERVE_REPORT_H_
