// The rules of the input file format, in one place. Both the named readers
// (which build strings) and the fast path of the tool (which interns names)
// parse through these functions, so the two can never drift apart.
#ifndef FDPRESERVE_FORMAT_H_
#define FDPRESERVE_FORMAT_H_

#include <cstddef>
#include <cstring>
#include <string_view>

namespace fdpreserve::format {

// Whitespace between dependency words.
constexpr bool is_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' ||
         c == '\f';
}

// Lines end at LF. A CR right before the LF belongs to the line end; a CR
// anywhere else, including at the very end of the input, is part of the
// line. Whether the byte at text[i] is such a CR:
constexpr bool is_line_end_cr(std::string_view text, std::size_t i) noexcept {
  return text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
}

// The text of a line read up to (not including) its LF, by the rule above.
constexpr std::string_view line_body(std::string_view raw,
                                     bool ended_by_lf) noexcept {
  if (ended_by_lf && !raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  return raw;
}

// The dependency word that starts at text[at]: the run of non-whitespace
// bytes from there.
constexpr std::string_view word_at(std::string_view text,
                                   std::size_t at) noexcept {
  std::size_t end = at;
  while (end < text.size() && !is_space(text[end])) ++end;
  return text.substr(at, end - at);
}

// Reads lines and words from the bytes of an input file.
class cursor {
 public:
  explicit cursor(std::string_view text) noexcept : text_(text) {}

  // Stores the next line (without its line end) in line and moves past it.
  // Returns false, leaving line untouched, when no bytes are left.
  bool next_line(std::string_view& line) noexcept {
    if (pos_ == text_.size()) return false;
    const char* begin = text_.data() + pos_;
    const std::size_t left = text_.size() - pos_;
    const void* lf = std::memchr(begin, '\n', left);
    if (lf == nullptr) {
      line = line_body({begin, left}, false);
      pos_ = text_.size();
    } else {
      const std::size_t len = static_cast<const char*>(lf) - begin;
      line = line_body({begin, len}, true);
      pos_ += len + 1;
    }
    return true;
  }

  // Stores the next dependency word in word: skips whitespace (line ends
  // included), takes the run of non-whitespace bytes, then skips the rest of
  // that line up to and including its LF. Returns false when no word is left.
  bool next_word(std::string_view& word) noexcept {
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
    if (pos_ == text_.size()) return false;
    word = word_at(text_, pos_);
    pos_ += word.size();
    const std::size_t lf = text_.find('\n', pos_);
    pos_ = lf == std::string_view::npos ? text_.size() : lf + 1;
    return true;
  }

  std::size_t position() const noexcept { return pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Runs the relation block: calls on_line(line) for each relation line, where
// next_line(line) yields the lines of the input (false at its end). The block
// ends after its first empty line or at the end of the input; a last line
// without a line end still counts as a relation line.
template <class NextLine, class OnLine>
void scan_relation_block(NextLine&& next_line, OnLine&& on_line) {
  std::string_view line;
  while (next_line(line) && !line.empty()) on_line(line);
}

// Calls on_name for each name of a relation line: the text between commas,
// so a leading, doubled or trailing comma gives the empty name.
template <class OnName>
void split_relation_line(std::string_view line, OnName&& on_name) {
  for (;;) {
    const std::size_t comma = line.find(',');
    if (comma == std::string_view::npos) {
      on_name(line);
      return;
    }
    on_name(line.substr(0, comma));
    line.remove_prefix(comma + 1);
  }
}

// The two sides of a dependency word: the left side ends at the first '-',
// the right side starts after the first '>'; a missing mark makes that side
// the whole word.
struct word_sides {
  std::string_view left;
  std::string_view right;
};

constexpr word_sides split_word(std::string_view word) noexcept {
  // One pass over the (short) word instead of two searches.
  std::size_t dash = word.size();
  std::size_t gt = word.size();
  for (std::size_t i = 0; i < word.size() && gt == word.size(); ++i) {
    if (word[i] == '-' && dash == word.size()) dash = i;
    if (word[i] == '>') gt = i;
  }
  if (dash == word.size()) {
    for (std::size_t i = gt; i < word.size(); ++i) {
      if (word[i] == '-') {
        dash = i;
        break;
      }
    }
  }
  return {word.substr(0, dash), gt == word.size() ? word : word.substr(gt + 1)};
}

// Calls on_name for each name of one side of a dependency word. Unlike a
// relation line, a trailing comma adds no name and an empty side none at all;
// a leading or doubled comma adds the empty name.
template <class OnName>
void split_side(std::string_view side, OnName&& on_name) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < side.size(); ++i) {
    if (side[i] == ',') {
      on_name(side.substr(start, i - start));
      start = i + 1;
    }
  }
  if (start < side.size()) on_name(side.substr(start));
}

}  // namespace fdpreserve::format

#endif  // FDPRESERVE_FORMAT_H_
