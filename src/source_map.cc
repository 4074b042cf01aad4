#include "source_map.h"

#include <algorithm>
#include <cstring>

#include "format.h"

namespace fdpreserve {

source_map::source_map(std::string_view text) : text_(text) {
  format::cursor in(text);
  format::scan_relation_block(
      [&](std::string_view& line) {
        if (!in.next_line(line)) return false;
        ended_by_empty_line_ = line.empty();
        return true;
      },
      [&](std::string_view line) { lines_.push_back(line); });
  block_end_ = in.position();
}

source_map::words::words(const source_map& map)
    : text_(map.text_.substr(map.block_end_)),
      cursor_(text_),
      line_(static_cast<std::uint32_t>(map.lines_.size() + 1 +
                                       (map.ended_by_empty_line_ ? 1 : 0))) {}

bool source_map::words::next(word& w) {
  const std::size_t from = cursor_.position();
  std::string_view text;
  if (!cursor_.next_word(text)) return false;
  // Between the last word's line and this word only whitespace lies; its
  // line ends are the blank lines.
  const auto at = static_cast<std::size_t>(text.data() - text_.data());
  const char* const base = text_.data();
  for (const char* p = base + from;;) {
    const auto* lf = static_cast<const char*>(
        std::memchr(p, '\n', static_cast<std::size_t>(base + at - p)));
    if (lf == nullptr) break;
    ++line_;
    line_start_ = static_cast<std::size_t>(lf - base) + 1;
    p = lf + 1;
  }
  // The cursor has passed this word's line and its LF, if any.
  const std::size_t next = cursor_.position();
  const bool ended_by_lf = next > at + text.size() && text_[next - 1] == '\n';
  const std::size_t end = ended_by_lf ? next - 1 : next;
  const std::string_view line = format::line_body(
      text_.substr(line_start_, end - line_start_), ended_by_lf);
  w.line = line_;
  w.line_text = line;
  w.text = text;
  const std::size_t rest = at - line_start_ + text.size();
  w.rest = line.substr(std::min(rest, line.size()));
  w.first = dep_;
  w.count = 0;
  const format::word_sides sides = format::split_word(text);
  format::split_side(sides.right, [&](std::string_view) { ++w.count; });
  w.side = w.count == 0 ? no_id : side_++;
  dep_ += w.count;
  if (ended_by_lf) {
    ++line_;
    line_start_ = next;
  }
  return true;
}

}  // namespace fdpreserve
