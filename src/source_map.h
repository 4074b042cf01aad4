// Where the sub-schemas and the dependency words stand in the bytes of an
// input file, for messages that point at lines. Reads by the rules of
// format.h, so its words line up with parse_input's dependencies.
#ifndef FDPRESERVE_SOURCE_MAP_H_
#define FDPRESERVE_SOURCE_MAP_H_

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "format.h"
#include "ids.h"

namespace fdpreserve {

class source_map {
 public:
  // Maps text, which must outlive the object.
  explicit source_map(std::string_view text);

  std::string_view text() const { return text_; }
  // The relation lines in order; sub-schema i is on line i + 1.
  std::span<const std::string_view> relation_lines() const { return lines_; }
  // Whether an empty line ended the relation block (else the input did).
  bool block_ended_by_empty_line() const { return ended_by_empty_line_; }

  // A dependency word: the line it stands on (numbered from 1, without its
  // line end), the word, the rest of the line after it, and the
  // dependencies it yields: count of them from first, over left side side
  // (count 0 and side no_id when its right side is empty).
  struct word {
    std::uint32_t line;
    std::string_view line_text;
    std::string_view text;
    std::string_view rest;
    side_id side;
    dep_id first;
    std::uint32_t count;
  };

  // Walks the dependency words in input order.
  class words {
   public:
    explicit words(const source_map& map);
    // Stores the next word in w; false when none is left.
    bool next(word& w);

   private:
    std::string_view text_;  // the dependency section
    format::cursor cursor_;
    std::size_t line_start_ = 0;  // of the line the cursor is on
    std::uint32_t line_;
    side_id side_ = 0;
    dep_id dep_ = 0;
  };

 private:
  std::string_view text_;
  std::vector<std::string_view> lines_;
  bool ended_by_empty_line_ = false;
  std::size_t block_end_ = 0;
};

}  // namespace fdpreserve

#endif  // FDPRESERVE_SOURCE_MAP_H_
