// Where the sub-schemas and the dependency words stand in the bytes of an
// input file, for messages that point at lines. Recorded by parse_input
// (readers.h) as it reads, so its words are the parser's own.
#ifndef FDPRESERVE_SOURCE_MAP_H_
#define FDPRESERVE_SOURCE_MAP_H_

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "ids.h"

namespace fdpreserve {

class source_map {
 public:
  std::string_view text() const { return text_; }
  // The relation lines; sub-schema i is on line i + 1. A line is found
  // again from where it starts, in O(its length).
  std::size_t relation_line_count() const { return line_starts_.size(); }
  std::string_view relation_line(std::size_t i) const;
  // Relation line i when it is no longer than n bytes, else nothing; O(n).
  std::optional<std::string_view> relation_line_within(std::size_t i,
                                                       std::size_t n) const;
  // Whether an empty line ended the relation block (else the input did).
  bool block_ended_by_empty_line() const { return ended_by_empty_line_; }

  // A dependency word: the line it stands on (numbered from 1, without its
  // line end), the word, the rest of the line after it, and the
  // dependencies it yields: count of them from first (none when its right
  // side is empty). Views the text.
  struct word {
    std::uint32_t line;
    std::string_view line_text;
    std::string_view text;
    std::string_view rest;
    dep_id first;
    std::uint32_t count;
  };

  // The dependency words in input order. O(1) each, plus the length of the
  // word's line.
  std::size_t word_count() const {
    return words_.empty() ? 0 : words_.size() - 1;
  }
  word word_at(std::size_t i) const;
  // The index of the word that yields dependency d (below the count of
  // dependencies). O(log of the words that yield the block of dependencies
  // around d): a search among those words alone, which stay in the cache
  // when nearby dependencies are asked, not among all of them.
  std::size_t word_of(dep_id d) const {
    const std::size_t b = d / block;
    const auto lo = words_.begin() + word_of_block_[b];
    const auto hi = b + 1 < word_of_block_.size()
                        ? words_.begin() + word_of_block_[b + 1] + 1
                        : words_.end() - 1;
    const auto it = std::upper_bound(
        lo, hi, d, [](dep_id x, const entry& e) { return x < e.first; });
    return static_cast<std::size_t>(it - words_.begin()) - 1;
  }

  // Where name a stands in the order in which names first appear in the
  // input: the sub-schema lines, then the dependency lines (the order in
  // which explanations list a set). Below the count of names.
  std::uint32_t rank(attr_id a) const { return rank_[a]; }

  // For the parser: starts over on text, which must outlive the map.
  void begin(std::string_view text);
  // line views text, ending where its LF (or CR LF) or the text does.
  void add_relation_line(std::string_view line);
  void end_relation_block(bool by_empty_line) {
    ended_by_empty_line_ = by_empty_line;
  }
  void expect_words(std::size_t words) { words_.reserve(words + 1); }
  // A word starting at byte offset on line, whose dependencies start at
  // first; end() is given the count of them all.
  void add_word(std::size_t offset, std::uint32_t line, dep_id first);
  void end(dep_id dependencies);
  // Name a (of names in all) is in a sub-schema line; the first call for
  // each name gives its rank, in turn.
  void add_schema_name(attr_id a, std::size_t names) {
    if (rank_.size() < names) rank_.resize(names, no_id);
    if (rank_[a] == no_id) rank_[a] = ranked_++;
  }
  // Ranks the names of no sub-schema after the others, by id.
  void end_names(std::size_t names);

 private:
  // 12 bytes a word: the rest is found again in the text. The offset's
  // high half changes at most once per 4 GiB of input: it is kept apart.
  struct entry {
    std::uint32_t offset_low;
    std::uint32_t line;
    dep_id first;
  };
  std::size_t offset_of(std::size_t i) const;
  // (first entry, high half) where the offsets' high half changes: an
  // offset is kept as its low half, and its high half changes at most once
  // per 4 GiB of input.
  using high_halves = std::vector<std::pair<std::size_t, std::uint32_t>>;
  // Notes offset as entry i's (entries in order).
  static void note_high(high_halves& high, std::size_t i, std::uint64_t offset);
  // Entry i's offset, whose low half is low.
  static std::size_t with_high(const high_halves& high, std::size_t i,
                               std::uint32_t low);

  std::string_view text_;
  // 4 bytes a relation line: the low half of where it starts (the high
  // half kept apart, as the words' is).
  std::vector<std::uint32_t> line_starts_;
  high_halves line_high_;
  bool ended_by_empty_line_ = false;
  std::vector<entry> words_;  // and one past the last, once ended
  // Per block of dependencies, the word of its first (word_of()).
  static constexpr dep_id block = 64;
  std::vector<std::uint32_t> word_of_block_;
  high_halves high_;                 // of the words' offsets
  std::vector<std::uint32_t> rank_;  // per name
  std::uint32_t ranked_ = 0;
};

}  // namespace fdpreserve

#endif  // FDPRESERVE_SOURCE_MAP_H_
