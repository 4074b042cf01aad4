/*
 * Records where lines and words start, and cuts them out of the text again on request. Offsets are
 * stored as 32-bit low halves, with a separate list for the high halves. Recording starts with
 * begin() and takes entries in input order; end() must come before word_of() and word_at(), which
 * rely on the closing entry and block table it adds.
 */
#include "source_map.h"

#include <algorithm>

#include "format.h"

namespace fdpreserve {

void source_map::begin(std::string_view text) {
  text_ = text;
  line_starts_.clear();
  line_high_.clear();
  ended_by_empty_line_ = false;
  words_.clear();
  high_.clear();
  word_of_block_.clear();
  rank_.clear();
  ranked_ = 0;
}

namespace {

// The line that begins text: up to its LF, without that (or its CR LF).
std::string_view first_line(std::string_view text) {
  const std::size_t lf = text.find('\n');
  return lf == std::string_view::npos
             ? format::line_body(text, false)
             : format::line_body(text.substr(0, lf), true);
}

}  // namespace

// Entries before the first pair have high half 0. Offsets 10 and 2^32 + 5 as entries 0 and 1 store
// the single pair (1, 1).
void source_map::note_high(high_halves& high, std::size_t i,
                           std::uint64_t offset) {
  const auto h = static_cast<std::uint32_t>(offset >> 32);
  if (h != (high.empty() ? 0 : high.back().second)) high.push_back({i, h});
}

std::size_t source_map::with_high(const high_halves& high, std::size_t i,
                                  std::uint32_t low) {
  const auto after = std::upper_bound(
      high.begin(), high.end(), i,
      [](std::size_t k, const std::pair<std::size_t, std::uint32_t>& h) {
        return k < h.first;
      });
  // The last pair at or before i counts: with the pair (1, 1), entry 0 gets 0 and entry 1 gets 1.
  const std::uint64_t h = after == high.begin() ? 0 : (after - 1)->second;
  return static_cast<std::size_t>(h << 32 | low);
}

void source_map::add_relation_line(std::string_view line) {
  const auto offset = static_cast<std::uint64_t>(line.data() - text_.data());
  note_high(line_high_, line_starts_.size(), offset);
  line_starts_.push_back(static_cast<std::uint32_t>(offset));
}

std::optional<std::string_view> source_map::relation_line_within(
    std::size_t i, std::size_t n) const {
  // The line and its line end, if they fit in n + 2 bytes.
  const std::string_view line = first_line(
      text_.substr(with_high(line_high_, i, line_starts_[i]), n + 2));
  // A longer line shows at least n + 1 bytes in the window, so a cut line is never returned.
  if (line.size() > n) return std::nullopt;
  return line;
}

std::string_view source_map::relation_line(std::size_t i) const {
  return first_line(text_.substr(with_high(line_high_, i, line_starts_[i])));
}

void source_map::end_names(std::size_t names) {
  rank_.resize(names, no_id);
  for (std::uint32_t& r : rank_) {
    // Ranks already given stay: if names 2 and 0 of four have ranks 0 and 1, names 1 and 3 get 2
    // and 3.
    if (r == no_id) r = ranked_++;
  }
}

void source_map::add_word(std::size_t offset, std::uint32_t line,
                          dep_id first) {
  note_high(high_, words_.size(), offset);
  words_.push_back({static_cast<std::uint32_t>(offset), line, first});
}

void source_map::end(dep_id dependencies) {
  words_.push_back({0, 0, dependencies});
  // The last word whose first dependency is at or before each block's
  // first (a word may yield none).
  word_of_block_.clear();
  std::size_t w = 0;
  // Words with firsts 0, 0 and 70 and 130 dependencies in all give the blocks words 1, 1 and 2.
  // The 64-bit d cannot wrap when block is added near the top of the 32-bit range.
  for (std::uint64_t d = 0; d < dependencies; d += block) {
    while (w + 2 < words_.size() && words_[w + 1].first <= d) ++w;
    word_of_block_.push_back(static_cast<std::uint32_t>(w));
  }
}

std::size_t source_map::offset_of(std::size_t i) const {
  return with_high(high_, i, words_[i].offset_low);
}

source_map::word source_map::word_at(std::size_t i) const {
  const entry& e = words_[i];
  const std::size_t at = offset_of(i);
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
  // The next entry's first bounds this word's dependencies; for the last word that is the closing
  // entry, which holds the total.
  return {e.line,  line,
          word,    line.substr(std::min(rest, line.size())),
          e.first, words_[i + 1].first - e.first};
}

}  // namespace fdpreserve
