// The tool's own reader: the whole input file, parsed straight from its
// bytes into interned ids, by the same rules (format.h) as the named readers
// of fdpreserve.h.
#ifndef FDPRESERVE_READERS_H_
#define FDPRESERVE_READERS_H_

#include <span>
#include <string_view>
#include <vector>

#include "interned_input.h"
#include "source_map.h"

namespace fdpreserve {

// Parses the bytes of a whole input file. The result has the verdict of
// intern(read_rels(in), read_deps(in)) for a stream over the same bytes, but
// keeps in the sub-schemas only the names that occur in some dependency
// (numbered in order of first appearance in the dependency lines), which are
// all that can matter. Stores the names by id in *names when given (viewing
// text), in *map where the sub-schemas and the words stand, and in *dropped
// what the sub-schemas hold that was left out. Throws too_large.
interned_input parse_input(std::string_view text,
                           std::vector<std::string_view>* names = nullptr,
                           source_map* map = nullptr,
                           dropped_names* dropped = nullptr);

// The distinct names of the sub-schemas of text that are not among names
// (the names of its dependencies): those parse_input left out, in order of
// first appearance. O(text) expected.
std::vector<std::string_view> left_out_names(
    std::string_view text, std::span<const std::string_view> names);

// The same per relation line: the distinct names of each that are not
// among names, in order of first appearance in it. O(text) expected.
std::vector<std::vector<std::string_view>> left_out_by_line(
    std::string_view text, std::span<const std::string_view> names);

}  // namespace fdpreserve

#endif  // FDPRESERVE_READERS_H_
