#include "interned_input.h"

#include <algorithm>

namespace fdpreserve {

void id_lists::close() {
  std::sort(items_.begin() + begin_.back(), items_.end());
  begin_.push_back(static_cast<std::uint32_t>(items_.size()));
}

void id_lists::reserve(std::size_t lists, std::size_t items) {
  begin_.reserve(lists + 1);
  items_.reserve(items);
}

bool interned_builder::join(attr_id a) {
  if (a >= joined_.size()) joined_.resize(std::size_t{a} + 1, false);
  if (joined_[a]) return false;
  joined_[a] = true;
  return true;
}

attr_id interned_builder::intern(std::string_view name) {
  const attr_id id = names_.intern(name);
  if (id == in_.attribute_count) {
    in_.attribute_count = names_.size();
    if (keep_names_) kept_names_.push_back(name);
  }
  return id;
}

void interned_builder::push(id_lists& lists, std::string_view name) {
  const attr_id a = intern(name);
  if (!join(a)) return;
  check_count(lists.total_size());
  lists.push(a);
}

attr_id interned_builder::add_schema_name_if_known(std::string_view name) {
  const attr_id a = names_.find(name);
  if (a == no_id) return no_id;
  if (!join(a)) return a;
  check_count(in_.schemas.total_size());
  in_.schemas.push(a);
  return a;
}

void interned_builder::close(id_lists& lists) {
  check_count(lists.size() + 1);
  lists.close();
  for (attr_id a : lists[lists.size() - 1]) joined_[a] = false;
}

void interned_builder::end_lhs() {
  close(in_.left_sides);
  current_side_ = static_cast<side_id>(in_.left_sides.size() - 1);
}

void interned_builder::add_dep(std::string_view rhs) {
  check_count(in_.dep_rhs.size());
  in_.dep_lhs.push_back(current_side_);
  in_.dep_rhs.push_back(intern(rhs));
}

void interned_builder::expect_words(std::size_t words, std::size_t bytes) {
  // Generous guesses, bounded by what the bytes can hold (a name and a
  // separator take two): growing past a guess would copy the array and
  // leave up to half of the new one unused.
  const std::size_t most = bytes / 2 + 1;
  in_.left_sides.reserve(words, std::min(4 * words, most));
  in_.dep_lhs.reserve(std::min(2 * words, most));
  in_.dep_rhs.reserve(std::min(2 * words, most));
}

void interned_builder::expect_schemas(std::size_t lines, std::size_t bytes) {
  in_.schemas.reserve(lines, bytes / 2 + 1);
}

interned_input interned_builder::finish() && { return std::move(in_); }

interned_input intern(const decomposition& d, const dep_list& f,
                      std::vector<std::string_view>* names) {
  interned_builder b(names != nullptr);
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
  if (names != nullptr) *names = b.take_names();
  return std::move(b).finish();
}

}  // namespace fdpreserve
