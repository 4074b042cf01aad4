// Input that probably does not mean what its author thinks. Warnings never
// change how the input is read.
#ifndef FDPRESERVE_WARNINGS_H_
#define FDPRESERVE_WARNINGS_H_

#include <cstdint>
#include <functional>
#include <string_view>

#include "interned_input.h"
#include "source_map.h"

namespace fdpreserve {

enum class warning_kind {
  utf16,            // NUL bytes as in UTF-16 text (or its byte-order mark)
  utf32,            // the same for UTF-32
  nul_byte,         // other NUL bytes
  byte_order_mark,  // the first name starts with one
  cr_line_end,      // a CR not before an LF, which ends no line
  no_empty_line,    // the relation block holds dependencies and runs to the end
  arrow_in_schema,  // a relation line holds "->"
  blank_in_name,    // a sub-schema name begins or ends with a blank
  schema_notation,  // a sub-schema line written AB, A B C or R(A,B)
  no_dependency,    // the lines after the empty line give no dependency
  rest_of_line,     // the rest of a dependency line continues the word
  more_on_line,     // it holds more names or another dependency
  no_arrow,         // a dependency word without "->"
  arrow_in_name,    // a name of a dependency holds "->" ("A->B,B->C")
  braces_in_name,   // a name of a dependency holds { or } ({A,B}->{C})
  unknown_name,     // a dependency's name in no sub-schema
};

struct warning {
  std::uint32_t line;  // numbered from 1
  warning_kind kind;
  std::string_view text;  // what it is about, viewing the input
  // For an unknown_name: a sub-schema name that differs from it only in
  // ASCII case or in blanks at its ends (viewing the input), else empty.
  std::string_view did_you_mean = {};
};

// The kind's name in JSON, and what it means, for a person.
std::string_view kind_name(warning_kind kind);
std::string_view kind_message(warning_kind kind);

// Calls on_warning for each warning about the input in map, parsed into in
// (parse_input(map.text(), &names, &map)): first those about the whole file
// (NUL bytes of another encoding, a byte-order mark, CR line ends), then by
// line (no_dependency at the first dependency line). A dependency line
// gets at most one kind: rest_of_line, else more_on_line, else no_arrow,
// else arrow_in_name, else braces_in_name, else one unknown_name per name.
void find_warnings(const source_map& map, const interned_input& in,
                   std::span<const std::string_view> names,
                   const std::function<void(const warning&)>& on_warning);

}  // namespace fdpreserve

#endif  // FDPRESERVE_WARNINGS_H_
