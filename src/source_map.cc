#include "source_map.h"

#include <algorithm>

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
    : text_(map.text_),
      pos_(map.block_end_),
      counted_(map.block_end_),
      line_start_(map.block_end_),
      line_(static_cast<std::uint32_t>(map.lines_.size() + 1 +
                                       (map.ended_by_empty_line_ ? 1 : 0))) {}

bool source_map::words::next(word& w) {
  format::cursor in(text_.substr(pos_));
  std::string_view text;
  if (!in.next_word(text)) return false;
  const auto at = static_cast<std::size_t>(text.data() - text_.data());
  for (std::size_t i = counted_; i < at; ++i) {
    if (text_[i] == '\n') {
      ++line_;
      line_start_ = i + 1;
    }
  }
  counted_ = at;
  pos_ += in.position();
  std::size_t end = text_.find('\n', at);
  const bool ended_by_lf = end != std::string_view::npos;
  if (!ended_by_lf) end = text_.size();
  const std::string_view line =
      format::line_body(text_.substr(line_start_, end - line_start_),
                        ended_by_lf);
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
  return true;
}

}  // namespace fdpreserve
