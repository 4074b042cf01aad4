// The analysis input with attribute names interned into dense ids: what the
// preservation engine works on. Built either straight from the bytes of an
// input file (the tool's fast path) or from the shared string types.
#ifndef FDPRESERVE_PROBLEM_H_
#define FDPRESERVE_PROBLEM_H_

#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "fdpreserve.h"

namespace fdpreserve {

using attr_id = std::uint32_t;

// Lists of ids stored back to back: list i is items[begin[i], begin[i+1]).
struct id_lists {
  std::vector<std::uint32_t> begin{0};
  std::vector<attr_id> items;

  std::size_t size() const noexcept { return begin.size() - 1; }
  const attr_id* first(std::size_t i) const noexcept {
    return items.data() + begin[i];
  }
  const attr_id* last(std::size_t i) const noexcept {
    return items.data() + begin[i + 1];
  }
};

struct problem {
  std::uint32_t attribute_count = 0;
  id_lists schemas;     // one list per sub-schema, in input order
  id_lists left_sides;  // left sides, each shared by the deps of one word
  std::vector<std::uint32_t> dep_lhs;  // per dep: index into left_sides
  std::vector<attr_id> dep_rhs;        // per dep: its right attribute
};

// Thrown when an input holds more names or dependencies than 32-bit ids can
// count.
class too_large : public std::length_error {
 public:
  too_large() : std::length_error("input too large") {}
};

// Gives each distinct name a dense id, in order of first appearance. An open
// addressing table over views of the names: the names are not copied.
class name_table {
 public:
  name_table();
  // The id of name; a new name gets the next id.
  attr_id intern(std::string_view name);
  std::uint32_t size() const noexcept { return count_; }

 private:
  struct slot {
    std::uint64_t prefix;  // the first up to 8 bytes, zero-padded
    const char* data;
    std::uint32_t size;
    attr_id id;  // none for an empty slot
  };
  static std::uint64_t prefix_of(std::string_view name) noexcept;
  std::uint64_t hash(std::string_view name,
                     std::uint64_t prefix) const noexcept;
  void grow();

  std::vector<slot> slots_;
  std::uint32_t count_ = 0;
  std::uint64_t seed_;  // per run, so no input can aim at a collision chain
};

// Builds a problem, interning each distinct name once. The names passed in
// must stay alive as long as the builder.
class problem_builder {
 public:
  void add_schema_name(std::string_view name) { push(p_.schemas, name); }
  void end_schema() { close(p_.schemas); }
  void add_lhs_name(std::string_view name) { push(p_.left_sides, name); }
  void end_lhs() { close(p_.left_sides); }
  // Adds a dep with the left side ended last and the given right attribute.
  void add_dep(std::string_view rhs);
  // Makes room for about this many words without reallocating. Room that
  // stays unused costs address space, not memory.
  void expect_words(std::size_t words);

  problem finish() &&;

 private:
  attr_id intern(std::string_view name);
  void push(id_lists& lists, std::string_view name);
  void close(id_lists& lists);

  problem p_;
  name_table ids_;
};

// Parses the bytes of a whole input file. Throws too_large.
problem parse_input(std::string_view text);

// Interns a decomposition and a dependency list. Throws too_large.
problem make_problem(const decomposition& d, const dep_list& f);

}  // namespace fdpreserve

#endif  // FDPRESERVE_PROBLEM_H_
