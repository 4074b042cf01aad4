#include "source_map.h"

#include "format.h"

namespace fdpreserve {

void source_map::begin(std::string_view text) {
  text_ = text;
  lines_.clear();
  ended_by_empty_line_ = false;
  words_.clear();
}

source_map::word source_map::word_at(std::size_t i) const {
  const entry& e = words_[i];
  const std::size_t at = e.offset;
  // The word is the first one on its line: only whitespace stands before
  // it there.
  std::size_t start = at;
  while (start > 0 && text_[start - 1] != '\n') --start;
  const std::string_view word = format::word_at(text_, at);
  const std::size_t lf = text_.find('\n', at + word.size());
  const bool ended_by_lf = lf != std::string_view::npos;
  const std::string_view line = format::line_body(
      text_.substr(start, (ended_by_lf ? lf : text_.size()) - start),
      ended_by_lf);
  const std::size_t rest = at - start + word.size();
  return {e.line,  line,
          word,    line.substr(std::min(rest, line.size())),
          e.first, words_[i + 1].first - e.first};
}

}  // namespace fdpreserve
