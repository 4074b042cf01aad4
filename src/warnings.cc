#include "warnings.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "format.h"
#include "hash.h"
#include "id_set.h"

namespace fdpreserve {

std::string_view kind_name(warning_kind kind) {
  switch (kind) {
    case warning_kind::utf16:
      return "utf16";
    case warning_kind::utf32:
      return "utf32";
    case warning_kind::nul_byte:
      return "nul_byte";
    case warning_kind::byte_order_mark:
      return "byte_order_mark";
    case warning_kind::cr_line_end:
      return "cr_line_end";
    case warning_kind::no_empty_line:
      return "no_empty_line";
    case warning_kind::arrow_in_schema:
      return "arrow_in_schema";
    case warning_kind::blank_in_name:
      return "blank_in_name";
    case warning_kind::schema_notation:
      return "schema_notation";
    case warning_kind::no_dependency:
      return "no_dependency";
    case warning_kind::rest_of_line:
      return "rest_of_line";
    case warning_kind::more_on_line:
      return "more_on_line";
    case warning_kind::no_arrow:
      return "no_arrow";
    case warning_kind::arrow_in_name:
      return "arrow_in_name";
    case warning_kind::braces_in_name:
      return "braces_in_name";
    case warning_kind::unknown_name:
      return "unknown_name";
  }
  return "";
}

std::string_view kind_message(warning_kind kind) {
  switch (kind) {
    case warning_kind::utf16:
      return "the file looks like UTF-16 (a NUL byte beside each character), "
             "so no name or arrow is read as written: save it as UTF-8";
    case warning_kind::utf32:
      return "the file looks like UTF-32 (three NUL bytes beside each "
             "character), so no name or arrow is read as written: save it as "
             "UTF-8";
    case warning_kind::nul_byte:
      return "the file holds a NUL byte, which is part of a name here";
    case warning_kind::byte_order_mark:
      return "the file begins with a byte-order mark, which becomes part of "
             "the first name";
    case warning_kind::cr_line_end:
      return "a CR without an LF ends no line (lines end at LF or CR LF)";
    case warning_kind::no_empty_line:
      return "no empty line ends the sub-schemas, so this line is read as a "
             "sub-schema and no dependency is read";
    case warning_kind::arrow_in_schema:
      return "a sub-schema line holds \"->\"";
    case warning_kind::blank_in_name:
      return "a sub-schema name begins or ends with a blank";
    case warning_kind::schema_notation:
      return "the sub-schema line looks written as AB, A B C or R(A,B), but "
             "it is read as names separated by commas (write A,B,C)";
    case warning_kind::no_dependency:
      return "no dependency is read from the lines after the empty line";
    case warning_kind::rest_of_line:
      return "only the first word is read, but the rest of the line looks "
             "like part of the dependency (write it without blanks)";
    case warning_kind::more_on_line:
      return "only the first word is read, but the rest of the line holds "
             "names of the sub-schemas or another dependency (join names "
             "with commas, one dependency per line)";
    case warning_kind::no_arrow:
      return "the word has no \"->\"";
    case warning_kind::arrow_in_name:
      return "a name of the dependency holds \"->\", so two dependencies are "
             "read as one (one dependency per line)";
    case warning_kind::braces_in_name:
      return "the braces are part of the names (write A,B->C for {A,B}->{C})";
    case warning_kind::unknown_name:
      return "the name is in no sub-schema";
  }
  return "";
}

namespace {

constexpr bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The UTF-8 blanks that look like a space: no-break, en to hair spaces,
// zero-width, narrow no-break, ideographic.
constexpr std::string_view unicode_blanks[] = {
    "\xC2\xA0",     "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
    "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\x8B", "\xE2\x80\xAF", "\xE3\x80\x80"};

// Whether name begins or ends with a blank, ASCII or Unicode.
bool blank_at_edge(std::string_view name) {
  if (name.empty()) return false;
  if (is_blank(name.front()) || is_blank(name.back())) return true;
  return std::any_of(std::begin(unicode_blanks), std::end(unicode_blanks),
                     [&](std::string_view b) {
                       return name.starts_with(b) || name.ends_with(b);
                     });
}

// Whether the rest of a dependency line after its word (w) looks like the
// word's continuation: "A -> B", "A ->B", "A- >B", "A, B->C", "A->B, C".
bool continues(std::string_view w, std::string_view rest) {
  std::size_t i = 0;
  while (i < rest.size() && format::is_space(rest[i])) ++i;
  rest.remove_prefix(i);
  if (rest.empty()) return false;
  // A complete word followed by "->" starts a comment ("A->B  -> see
  // below"), not the rest of the word.
  const std::size_t arrow = w.find("->");
  const bool complete =
      arrow != std::string_view::npos && arrow > 0 && arrow + 2 < w.size();
  return (rest.starts_with("->") && !complete) || rest.starts_with(',') ||
         w.ends_with(',') || w.ends_with('-') || w.ends_with("->");
}

// Whether the rest of a complete dependency line holds another dependency
// ("A->B B->C") or is a single word of names of the sub-schemas ("A->B C"),
// not a comment. schema_name(name): whether a sub-schema has it.
template <class SchemaName>
bool holds_more(std::string_view rest, SchemaName&& schema_name) {
  auto skip_space = [&](std::size_t i) {
    while (i < rest.size() && format::is_space(rest[i])) ++i;
    return i;
  };
  const std::size_t start = skip_space(0);
  std::size_t end = start;
  while (end < rest.size() && !format::is_space(rest[end])) ++end;
  const std::string_view next = rest.substr(start, end - start);
  if (next.empty()) return false;
  if (const std::size_t arrow = next.find("->");
      arrow != std::string_view::npos)
    return arrow > 0 && arrow + 2 < next.size();
  if (skip_space(end) < rest.size()) return false;  // more words: a comment
  bool all = true;
  format::split_side(
      next, [&](std::string_view name) { all = all && schema_name(name); });
  return all;
}

// Whether a relation line is written in another notation: R(A,B); names
// separated by blanks (A B C), one of them a name of a dependency and the
// whole none; or one name of
// one-byte names glued together (AB), each a name of a dependency, while the
// whole is none. dep_name(name): whether a dependency has the name.
template <class DepName>
bool other_notation(std::string_view line, DepName&& dep_name) {
  const std::size_t open = line.find('(');
  if (open != std::string_view::npos && open > 0 && open < line.find(',') &&
      line.ends_with(')')) {
    return true;
  }
  // Calls f on each blank-separated word of name.
  auto for_each_word = [](std::string_view name, auto&& f) {
    std::size_t i = 0;
    while (i < name.size()) {
      while (i < name.size() && is_blank(name[i])) ++i;
      std::size_t end = i;
      while (end < name.size() && !is_blank(name[end])) ++end;
      if (end > i) f(name.substr(i, end - i));
      i = end;
    }
  };
  bool blanks = false;
  format::split_relation_line(line, [&](std::string_view name) {
    // Only a name of two words or more is looked up: most are one, and
    // most hold no blank at all (found at the speed of memchr).
    if (blanks || (name.find(' ') == std::string_view::npos &&
                   name.find('\t') == std::string_view::npos)) {
      return;
    }
    std::size_t words = 0;
    for_each_word(name, [&](std::string_view) { ++words; });
    if (blanks || words < 2) return;
    bool any = false;
    for_each_word(name,
                  [&](std::string_view word) { any = any || dep_name(word); });
    blanks = any && !dep_name(name);
  });
  if (blanks) return true;
  if (line.size() < 2 || line.find(',') != std::string_view::npos ||
      dep_name(line)) {
    return false;
  }
  return std::all_of(line.begin(), line.end(), [&](const char& c) {
    return dep_name(std::string_view(&c, 1));
  });
}

// What NUL bytes in text suggest: UTF-32 when a byte-order mark says so or
// three of each four bytes of the start are NUL, UTF-16 when its mark says
// so or every other byte is, else a stray NUL.
warning_kind encoding_of(std::string_view text) {
  if (text.starts_with(std::string_view("\xFF\xFE\0\0", 4)) ||
      text.starts_with(std::string_view("\0\0\xFE\xFF", 4))) {
    return warning_kind::utf32;
  }
  if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF"))
    return warning_kind::utf16;
  const std::string_view start = text.substr(0, 256);
  const auto nuls =
      static_cast<std::size_t>(std::count(start.begin(), start.end(), '\0'));
  if (4 * nuls >= 3 * start.size() - 3) return warning_kind::utf32;
  if (2 * nuls >= start.size() - 1) return warning_kind::utf16;
  return warning_kind::nul_byte;
}

// The line of a byte offset: 1 plus the LFs before it.
std::uint32_t line_of(std::string_view text, std::size_t at) {
  return static_cast<std::uint32_t>(
      1 + std::count(text.begin(), text.begin() + at, '\n'));
}

}  // namespace

void find_warnings(const source_map& map, const interned_input& in,
                   std::span<const std::string_view> names,
                   const std::function<void(const warning&)>& on_warning) {
  const std::string_view text = map.text();
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    const std::size_t start = text.rfind('\n', nul);
    const std::size_t from = start == std::string_view::npos ? 0 : start + 1;
    const std::size_t end = std::min(text.find('\n', nul), text.size());
    on_warning({line_of(text, nul), encoding_of(text),
                text.substr(from, std::min<std::size_t>(end - from, 64))});
  }
  if (text.starts_with("\xEF\xBB\xBF")) {
    on_warning({1, warning_kind::byte_order_mark, text.substr(0, 3)});
  }
  for (std::size_t at = text.find('\r'); at != std::string_view::npos;
       at = text.find('\r', at + 1)) {
    if (format::is_line_end_cr(text, at)) continue;
    const std::size_t start = text.rfind('\n', at);
    const std::size_t from = start == std::string_view::npos ? 0 : start + 1;
    on_warning({line_of(text, at), warning_kind::cr_line_end,
                text.substr(from, at - from)});
    break;
  }

  // A block of dependency lines that yields none at all.
  if (in.dep_count() == 0 && map.word_count() > 0) {
    const source_map::word first = map.word_at(0);
    on_warning({first.line, warning_kind::no_dependency, first.line_text});
  }

  const std::size_t lines = map.relation_line_count();
  // The names of the dependencies by their bytes, made when a line needs it.
  std::unordered_set<std::string_view, name_hash> dep_names;
  auto dep_name = [&](std::string_view name) {
    if (dep_names.empty()) dep_names.insert(names.begin(), names.end());
    return dep_names.contains(name);
  };
  for (std::uint32_t i = 0; i < lines; ++i) {
    const std::string_view line = map.relation_line(i);
    if (line.find("->") != std::string_view::npos) {
      if (!map.block_ended_by_empty_line()) {
        on_warning({i + 1, warning_kind::no_empty_line, line});
        break;  // every later line is the same mistake
      }
      on_warning({i + 1, warning_kind::arrow_in_schema, line});
    }
    if (other_notation(line, dep_name)) {
      on_warning({i + 1, warning_kind::schema_notation, line});
      continue;
    }
    format::split_relation_line(line, [&](std::string_view name) {
      if (blank_at_edge(name)) {
        on_warning({i + 1, warning_kind::blank_in_name, name});
      }
    });
  }

  std::vector<char> in_schema(in.attribute_count, 0);
  for (attr_id a : in.schemas.items()) in_schema[a] = 1;
  // The sub-schema names without the blanks at their ends, and also in ASCII
  // lower case: a name that differs only in blanks is suggested before one
  // that differs in case too. Both forms keep a name's length without its
  // blanks at the ends, so the names are ordered by that length (stably)
  // the first time a name is unknown, and the names of one length are
  // indexed by keyed hashes of their forms (the first name of each form)
  // when a name of that length is asked for: an unknown name costs the
  // names of its length.
  std::vector<std::string_view> line_names;
  // (length, index in line_names), sorted.
  std::vector<std::pair<std::size_t, std::uint32_t>> by_length;
  std::unordered_set<std::size_t> lengths_indexed;
  using form_index = std::unordered_map<std::uint64_t, std::uint32_t>;
  form_index by_trimmed, by_folded;
  const keyed_hash key(run_seed());
  std::string folded;  // fold()'s, reused
  auto trim = [](std::string_view name) {
    while (!name.empty() && is_blank(name.front())) name.remove_prefix(1);
    while (!name.empty() && is_blank(name.back())) name.remove_suffix(1);
    return name;
  };
  auto fold = [&](std::string_view name) -> std::string_view {
    folded.assign(trim(name));
    for (char& c : folded)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return folded;
  };
  // The names whose length without blanks at the ends is length, in order.
  auto of_length = [&](std::size_t length) {
    const auto [from, to] = std::equal_range(
        by_length.begin(), by_length.end(),
        std::pair<std::size_t, std::uint32_t>{length, 0},
        [](const auto& x, const auto& y) { return x.first < y.first; });
    return std::span<const std::pair<std::size_t, std::uint32_t>>(
        by_length.data() + (from - by_length.begin()),
        static_cast<std::size_t>(to - from));
  };
  // The first name of that length whose form is name's, if any.
  auto first_of_form = [&](const form_index& by_form, auto&& form,
                           std::string_view name,
                           std::size_t length) -> std::string_view {
    const std::string wanted(form(name));
    const auto it = by_form.find(key.bytes(wanted));
    if (it == by_form.end()) return {};
    if (form(line_names[it->second]) == wanted) return line_names[it->second];
    // Another form with the same hash: the names of the length are scanned.
    for (const auto& [size, i] : of_length(length)) {
      if (form(line_names[i]) == wanted) return line_names[i];
    }
    return {};
  };
  std::vector<std::optional<std::string_view>> hint_of;  // by id, once asked
  auto close_name = [&](std::string_view name) -> std::string_view {
    if (line_names.empty()) {
      for (std::size_t i = 0; i < lines; ++i) {
        format::split_relation_line(
            map.relation_line(i),
            [&](std::string_view n) { line_names.push_back(n); });
      }
      by_length.reserve(line_names.size());
      for (std::uint32_t i = 0; i < line_names.size(); ++i) {
        by_length.emplace_back(trim(line_names[i]).size(), i);
      }
      std::sort(by_length.begin(), by_length.end());
    }
    const std::size_t length = trim(name).size();
    if (lengths_indexed.insert(length).second) {
      for (const auto& [size, i] : of_length(length)) {
        by_trimmed.emplace(key.bytes(trim(line_names[i])), i);
        by_folded.emplace(key.bytes(fold(line_names[i])), i);
      }
    }
    const std::string_view trimmed =
        first_of_form(by_trimmed, trim, name, length);
    return trimmed.empty() ? first_of_form(by_folded, fold, name, length)
                           : trimmed;
  };
  // Every name of the sub-schemas, those of no dependency too, made the
  // first time a line has more after its word.
  std::unordered_set<std::string_view, name_hash> schema_names;
  bool names_made = false;
  auto schema_name = [&](std::string_view name) {
    if (!names_made) {
      for (std::size_t i = 0; i < lines; ++i) {
        format::split_relation_line(
            map.relation_line(i),
            [&](std::string_view n) { schema_names.insert(n); });
      }
      names_made = true;
    }
    return schema_names.contains(name);
  };
  id_set unknown(in.attribute_count);
  for (std::size_t i = 0; i < map.word_count(); ++i) {
    const source_map::word w = map.word_at(i);
    if (continues(w.text, w.rest)) {
      on_warning({w.line, warning_kind::rest_of_line, w.line_text});
      continue;
    }
    if (w.count > 0 && holds_more(w.rest, schema_name)) {
      on_warning({w.line, warning_kind::more_on_line, w.line_text});
      continue;
    }
    if (w.text.find("->") == std::string_view::npos) {
      on_warning({w.line, warning_kind::no_arrow, w.text});
      continue;
    }
    if (w.count == 0) continue;
    // The left side ends at the first '-', so only the right side, after
    // the first '>' (format::split_word), can hold an arrow within a name.
    const bool arrow = w.text.substr(w.text.find('>') + 1).find("->") !=
                       std::string_view::npos;
    if (arrow) {
      on_warning({w.line, warning_kind::arrow_in_name, w.text});
      continue;
    }
    if (w.text.find('{') != std::string_view::npos ||
        w.text.find('}') != std::string_view::npos) {
      on_warning({w.line, warning_kind::braces_in_name, w.text});
      continue;
    }
    unknown.clear();
    auto check = [&](attr_id a) {
      if (in_schema[a] == 0) unknown.insert(a);
    };
    for (attr_id a : in.lhs_of(w.first)) check(a);
    for (dep_id d = w.first; d != w.first + w.count; ++d) check(in.dep_rhs[d]);
    for (attr_id a : unknown.members()) {
      // An unknown name comes again on many lines: its hint is found once.
      if (hint_of.empty()) hint_of.resize(in.attribute_count);
      if (!hint_of[a]) hint_of[a] = close_name(names[a]);
      on_warning({w.line, warning_kind::unknown_name, names[a], *hint_of[a]});
    }
  }
}

}  // namespace fdpreserve
