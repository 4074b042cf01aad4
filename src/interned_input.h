// The analysis input with attribute names interned into dense ids: what the
// preservation engine works on. Sub-schemas and left sides are stored as
// sorted lists without repeats, so set tests are binary searches and merges.
#ifndef FDPRESERVE_INTERNED_INPUT_H_
#define FDPRESERVE_INTERNED_INPUT_H_

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "fdpreserve.h"
#include "ids.h"
#include "name_table.h"
#include "near_search.h"

namespace fdpreserve {

// Lists of ids stored back to back in one array. operator[] is O(1); lists
// are appended at the end only.
class id_lists {
 public:
  std::size_t size() const noexcept { return begin_.size() - 1; }
  std::span<const attr_id> operator[](std::size_t i) const noexcept {
    return {items_.data() + begin_[i], items_.data() + begin_[i + 1]};
  }
  std::size_t total_size() const noexcept { return items_.size(); }
  // The non-empty list whose items begin at p (one of operator[]'s spans).
  // O(log size()), and a few reads when lists are of about equal sizes.
  std::size_t list_at(const attr_id* p) const noexcept {
    const auto offset = static_cast<std::uint32_t>(p - items_.data());
    const auto at = partition_point_near(
        begin_.begin(), begin_.end(),
        begin_.begin() + static_cast<std::ptrdiff_t>(
                             even_guess(offset, items_.size(), size())),
        [&](std::uint32_t b) { return b <= offset; });
    return static_cast<std::size_t>(at - begin_.begin()) - 1;
  }
  std::span<const attr_id> items() const noexcept { return items_; }

  // Appends a to the list being built.
  void push(attr_id a) { items_.push_back(a); }
  // Ends the list being built: sorts it. The builder pushes each id once.
  void close();
  // Removes the lists from index lists on (lists <= size()).
  void truncate(std::size_t lists) {
    begin_.resize(lists + 1);
    items_.resize(begin_.back());
  }

  void reserve(std::size_t lists, std::size_t items);

 private:
  std::vector<std::uint32_t> begin_{0};
  std::vector<attr_id> items_;
};

struct interned_input {
  std::uint32_t attribute_count = 0;
  id_lists schemas;     // one list per sub-schema, in input order
  id_lists left_sides;  // each shared by the deps of one word
  // Per dep: its left side. The deps of one left side are consecutive,
  // and left sides come in order: dep_lhs never decreases.
  std::vector<side_id> dep_lhs;
  std::vector<attr_id> dep_rhs;  // per dep: its right attribute

  std::size_t dep_count() const noexcept { return dep_rhs.size(); }
  std::span<const attr_id> schema(schema_id r) const noexcept {
    return schemas[index_of(r)];
  }
  std::span<const attr_id> lhs_of(dep_id d) const noexcept {
    return left_sides[dep_lhs[d]];
  }
  // The first dependency of side s, or of the next side that has one (the
  // count of dependencies past the last). O(log of its distance from where
  // an even spread of sides puts it): a few neighbouring reads, not a
  // search through every dependency.
  dep_id first_dep_of_side(std::size_t s) const noexcept {
    const auto at = partition_point_near(
        dep_lhs.begin(), dep_lhs.end(),
        dep_lhs.begin() + static_cast<std::ptrdiff_t>(
                              even_guess(s, left_sides.size(), dep_lhs.size())),
        [&](side_id x) { return x < s; });
    return static_cast<dep_id>(at - dep_lhs.begin());
  }
};

// What the sub-schemas hold besides the names of dependencies, which the
// tool's parser leaves out of them (no dependency can derive those names or
// derive from them) but a join still has as columns.
struct dropped_names {
  // Per sub-schema: how many distinct names left out of it.
  std::vector<std::uint32_t> count;
  // The first sub-schema with the most of them, and whether it holds every
  // name left out of any sub-schema (then so do exactly those with as many).
  schema_id most{};
  bool most_holds_all = true;
  // When it does not: a sub-schema with a name that most does not hold.
  schema_id witness{};
  std::string_view witness_name;

  // Whether sub-schema r holds every name left out of any sub-schema.
  bool holds_all(schema_id r) const {
    return count.empty() ||
           (most_holds_all && count[index_of(r)] == count[index_of(most)]);
  }
};

// Builds an interned_input, interning each distinct name once. The names
// passed in must stay alive as long as the builder. Each operation is O(1)
// amortised but the two end_* calls, which sort the list they close. Every
// call throws too_large when a count would reach 2^32 - 1.
class interned_builder {
 public:
  // With keep_names, the builder keeps a view of each name by id, for
  // take_names(); without, it keeps nothing per name but the table's slots.
  explicit interned_builder(bool keep_names = false)
      : keep_names_(keep_names) {}

  void add_schema_name(std::string_view name) { push(in_.schemas, name); }
  // Adds name to the sub-schema being built only when it already has an id
  // (from a dependency): a name that no dependency has can never be derived
  // nor help derive, so it does not change the verdict. Returns its id, or
  // no_id when it has none.
  attr_id add_schema_name_if_known(std::string_view name);
  std::size_t name_count() const { return names_.size(); }
  // Whether name has an id.
  bool knows(std::string_view name) const { return names_.find(name) != no_id; }
  void end_schema() { close(in_.schemas); }
  void add_lhs_name(std::string_view name) { push(in_.left_sides, name); }
  // See name_table::prefetch.
  void prefetch(std::string_view name) const noexcept { names_.prefetch(name); }
  void end_lhs();
  // Adds a dep with the left side ended last and the given right attribute.
  void add_dep(std::string_view rhs);
  // Makes room for about this many words in this many bytes without
  // reallocating. Room that stays unused costs address space, not memory.
  void expect_words(std::size_t words, std::size_t bytes);
  // Makes room, likewise, for up to this many sub-schema lines in this many
  // bytes.
  void expect_schemas(std::size_t lines, std::size_t bytes);

  interned_input finish() &&;

  // The names by id, viewing the bytes the builder was given: empty unless
  // the builder keeps names.
  std::vector<std::string_view> take_names() { return std::move(kept_names_); }

 private:
  attr_id intern(std::string_view name);
  void push(id_lists& lists, std::string_view name);
  void close(id_lists& lists);
  // Marks a as in the list being built; whether it was not yet.
  bool join(attr_id a);

  interned_input in_;
  name_table names_;
  bool keep_names_;
  std::vector<std::string_view> kept_names_;
  side_id current_side_ = no_id;  // the left side ended last
  // A bit per attribute of the list being built, so that a name repeated
  // in one list is stored once, however long the list; the list itself says
  // which bits to clear.
  std::vector<bool> joined_;
};

// Interns a decomposition and a dependency list; stores the names by id in
// *names when given (viewing the strings of d and f). Throws too_large.
interned_input intern(const decomposition& d, const dep_list& f,
                      std::vector<std::string_view>* names = nullptr);

}  // namespace fdpreserve

#endif  // FDPRESERVE_INTERNED_INPUT_H_
