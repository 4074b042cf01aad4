#include "problem.h"

#include <limits>

#include "format.h"

namespace fdpreserve {

namespace {

constexpr std::size_t max_count = std::numeric_limits<std::uint32_t>::max();

void check_room(std::size_t size) {
  if (size >= max_count) throw too_large();
}

}  // namespace

attr_id problem_builder::intern(std::string_view name) {
  const auto [it, added] = ids_.try_emplace(name, p_.attribute_count);
  if (added) {
    check_room(p_.attribute_count);
    ++p_.attribute_count;
  }
  return it->second;
}

void problem_builder::push(id_lists& lists, std::string_view name) {
  check_room(lists.items.size());
  lists.items.push_back(intern(name));
}

void problem_builder::close(id_lists& lists) {
  check_room(lists.begin.size());
  lists.begin.push_back(static_cast<std::uint32_t>(lists.items.size()));
}

void problem_builder::add_dep(std::string_view rhs) {
  check_room(p_.dep_rhs.size());
  p_.dep_lhs.push_back(static_cast<std::uint32_t>(p_.left_sides.size() - 1));
  p_.dep_rhs.push_back(intern(rhs));
}

problem problem_builder::finish() && { return std::move(p_); }

problem parse_input(std::string_view text) {
  problem_builder b;
  format::cursor in(text);
  format::scan_relation_block(
      [&](std::string_view& line) { return in.next_line(line); },
      [&](std::string_view line) {
        format::split_relation_line(
            line, [&](std::string_view name) { b.add_schema_name(name); });
        b.end_schema();
      });
  std::string_view word;
  while (in.next_word(word)) {
    const format::word_sides sides = format::split_word(word);
    if (sides.right.empty()) continue;  // yields no dependency
    format::split_side(sides.left,
                       [&](std::string_view name) { b.add_lhs_name(name); });
    b.end_lhs();
    format::split_side(sides.right,
                       [&](std::string_view name) { b.add_dep(name); });
  }
  return std::move(b).finish();
}

problem make_problem(const decomposition& d, const dep_list& f) {
  problem_builder b;
  for (const attr_list& r : d) {
    for (const std::string& name : r) b.add_schema_name(name);
    b.end_schema();
  }
  const attr_list* shared = nullptr;
  for (const dep& x : f) {
    // Consecutive deps with equal left sides (the deps of one word) share one
    // left side, so the engine grows it once.
    if (shared == nullptr || *shared != x.lhs) {
      for (const std::string& name : x.lhs) b.add_lhs_name(name);
      b.end_lhs();
      shared = &x.lhs;
    }
    b.add_dep(x.rhs);
  }
  return std::move(b).finish();
}

}  // namespace fdpreserve
