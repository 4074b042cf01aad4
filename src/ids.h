// The id types of the interned input.
#ifndef FDPRESERVE_IDS_H_
#define FDPRESERVE_IDS_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace fdpreserve {

// An attribute name, numbered densely in order of first appearance.
using attr_id = std::uint32_t;

// A sub-schema, numbered in input order. A type of its own, so that it is
// never mixed up with an attribute.
enum class schema_id : std::uint32_t {};

constexpr std::size_t index_of(schema_id r) noexcept {
  return static_cast<std::size_t>(r);
}

// A left side: the deps of one dependency word share one.
using side_id = std::uint32_t;

// A dependency, numbered in input order (after splitting right sides).
using dep_id = std::uint32_t;

// The one value that no id takes: "no such id".
inline constexpr std::uint32_t no_id =
    std::numeric_limits<std::uint32_t>::max();

// Thrown when an input holds more names, dependencies or list entries than
// 32-bit ids can count.
class too_large : public std::length_error {
 public:
  too_large() : std::length_error("input too large") {}
};

// Throws too_large unless n can still be counted: n is below no_id.
inline void check_count(std::size_t n) {
  if (n >= no_id) throw too_large();
}

}  // namespace fdpreserve

#endif  // FDPRESERVE_IDS_H_
