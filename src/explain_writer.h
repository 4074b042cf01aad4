// The explanation of a verdict, written for a person or as JSON.
#ifndef FDPRESERVE_EXPLAIN_WRITER_H_
#define FDPRESERVE_EXPLAIN_WRITER_H_

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "explanation.h"
#include "interned_input.h"
#include "lossless.h"
#include "normal_form.h"
#include "repair.h"
#include "source_map.h"

namespace fdpreserve {

// A derivation of at least this many steps and named dependencies (with
// those of the one it refers to) is referred to by a later one that reaches
// its left side, which ends there instead of repeating it, so that
// derivations along a path do not grow with its cube. (Below it, looking
// the sides up would cost more than the derivations it could shorten.)
inline constexpr std::uint32_t derivations_referred_from = 32;

struct explain_options {
  bool json = false;
  bool derivations = false;  // also explain every kept dependency
};

// Writes the explanation of the input that map views, parsed into in with
// names and map (parse_input(text, &names, &map)) and analysed into ex: a head
// line (counts and verdict), the warnings, every lost dependency in input
// order, with derivations how each kept one is kept, and with join the
// lossless-join verdict and its certificate (test_lossless on in, with a
// certificate), and with repair what to add (the lost dependencies then
// without the sub-schema that would keep each), key what makes a lossy join
// lossless, and with forms the normal forms of the relation and of each
// sub-schema. Hands the output to write in pieces, so that it is never held
// whole. Propagates what write or the analysis throws.
void write_explanation(const source_map& map, const interned_input& in,
                       std::span<const std::string_view> names, explanation& ex,
                       const explain_options& options,
                       const std::function<void(std::string_view)>& write,
                       const lossless_result* join = nullptr,
                       const repair_plan* repair = nullptr,
                       const key_repair* key = nullptr,
                       const normal_form_report* forms = nullptr);

// The lossless-join verdict as one line of text: the first line of what
// write_explanation says of it, without the sub-schema's names.
// uncovered: the name of join.name when it is in no sub-schema.
std::string lossless_line(const lossless_result& join,
                          std::string_view uncovered);

// A path for a message on a terminal: control bytes escaped as the
// explanation shows names (LF as \n, ESC as \x1b, C1 and bidirectional
// controls as \uNNNN), so that a path cannot end or rewrite the line; a
// backslash stays as it is (Windows paths are full of them).
std::string shown_path(std::string_view path);

// Appends bytes as a JSON value: a string when they are valid UTF-8 (with
// '"', '\\' and control characters escaped), else {"hex": "..."} with two
// lowercase hex digits per byte, so that no byte string is lost or taken
// for another.
void append_json_bytes(std::string& out, std::string_view bytes);

// Whether bytes are valid UTF-8 (RFC 3629: no overlong forms, surrogates
// or code points past U+10FFFF).
bool is_utf8(std::string_view bytes);

}  // namespace fdpreserve

#endif  // FDPRESERVE_EXPLAIN_WRITER_H_
