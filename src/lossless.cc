#include "lossless.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <span>
#include <unordered_map>

#include "buckets.h"
#include "closure_index.h"
#include "hash.h"
#include "id_set.h"
#include "stamps.h"

namespace fdpreserve {

namespace {

std::vector<rule> input_rules(const interned_input& in) {
  std::vector<rule> rules(in.dep_count());
  for (dep_id d = 0; d < in.dep_count(); ++d)
    rules[d] = {in.dep_lhs[d], in.dep_rhs[d]};
  return rules;
}

// Per left side, its first dependency (the dependencies of one side are
// consecutive); one past the last side at the end.
std::vector<dep_id> side_begins(const interned_input& in) {
  std::vector<dep_id> begin(in.left_sides.size() + 1,
                            static_cast<dep_id>(in.dep_count()));
  for (dep_id d = static_cast<dep_id>(in.dep_count()); d-- > 0;)
    begin[in.dep_lhs[d]] = d;
  for (std::size_t s = in.left_sides.size(); s-- > 0;)
    begin[s] = std::min(begin[s], begin[s + 1]);
  return begin;
}

// The dependencies that, fired in order from start, each add their right
// attribute: a closure by counting down each left side.
std::vector<dep_id> closure_firings(const interned_input& in,
                                    std::span<const attr_id> start) {
  const std::vector<dep_id> begin = side_begins(in);
  const auto sides_of =
      make_buckets<side_id>(in.attribute_count, [&](auto emit) {
        for (side_id s = 0; s < in.left_sides.size(); ++s)
          for (attr_id a : in.left_sides[s]) emit(a, s);
      });
  std::vector<std::uint32_t> missing(in.left_sides.size());
  for (side_id s = 0; s < missing.size(); ++s)
    missing[s] = static_cast<std::uint32_t>(in.left_sides[s].size());
  id_set z(in.attribute_count);
  std::vector<side_id> ready;
  std::vector<dep_id> fired;
  auto reach = [&](attr_id a) {
    if (!z.insert(a)) return;
    for (side_id s : sides_of[a])
      if (--missing[s] == 0) ready.push_back(s);
  };
  for (side_id s = 0; s < missing.size(); ++s)
    if (missing[s] == 0) ready.push_back(s);
  for (attr_id a : start) reach(a);
  while (!ready.empty()) {
    const side_id s = ready.back();
    ready.pop_back();
    for (dep_id d = begin[s]; d < begin[s + 1]; ++d) {
      if (z.contains(in.dep_rhs[d])) continue;
      fired.push_back(d);
      reach(in.dep_rhs[d]);
    }
  }
  return fired;
}

// The chase over rows that store only the cells sharing a value with another
// row. Values are classes of cells of one column (union-find, by size); the
// class of a column's a is marked distinguished. A row's key for a left
// side is the list of its cells' classes there, defined once every cell of
// the side shares a value; rows with equal keys agree on the side, and
// their right attributes are merged. A cell whose class changes re-keys its
// row for the left sides holding its column.
class chase {
 public:
  chase(const interned_input& in, bool record)
      : in_(in),
        record_(record),
        begin_(side_begins(in)),
        sides_of_(make_buckets<side_id>(in.attribute_count,
                                        [&](auto emit) {
                                          for (side_id s = 0;
                                               s < in.left_sides.size(); ++s)
                                            for (attr_id a : in.left_sides[s])
                                              emit(a, s);
                                        })),
        distinguished_of_(in.attribute_count, no_id),
        a_count_(in.schemas.size(), 0),
        hash_(run_seed()) {}

  // Runs to the end or to the first row that is all a; returns it, or
  // nothing.
  std::optional<schema_id> run() {
    const std::size_t names = in_.attribute_count;
    for (std::size_t r = 0; r < in_.schemas.size(); ++r) {
      for (attr_id a : in_.schemas[r]) {
        std::uint32_t& c = distinguished_of_[a];
        if (c == no_id) {
          c = new_class(a);
          distinguished_[c] = 1;
        }
        members_[c].push_back(static_cast<std::uint32_t>(r));
        cells_.emplace(cell_key(static_cast<std::uint32_t>(r), a), c);
        work_.push_back({static_cast<std::uint32_t>(r), a});
      }
      a_count_[r] = in_.schemas[r].size();
      if (a_count_[r] == names) return static_cast<schema_id>(r);
    }
    // Every two rows agree on an empty left side.
    for (side_id s = 0; s < in_.left_sides.size(); ++s) {
      if (!in_.left_sides[s].empty()) continue;
      for (std::uint32_t r = 0; r < in_.schemas.size(); ++r)
        if (rekey(r, s)) return won_;
    }
    while (!work_.empty()) {
      const auto [r, a] = work_.front();
      work_.pop_front();
      for (side_id s : sides_of_[a])
        if (rekey(r, s)) return won_;
    }
    return std::nullopt;
  }

  std::vector<chase_step>& steps() { return steps_; }
  std::uint64_t step_count() const { return step_count_; }

  // The final tableau, one row per sub-schema.
  std::vector<counterexample_row> tableau() {
    std::vector<counterexample_row> rows(in_.schemas.size());
    std::unordered_map<std::uint32_t, std::uint32_t> symbol;  // by root
    for (std::uint32_t r = 0; r < rows.size(); ++r)
      rows[r].schemas.push_back(static_cast<schema_id>(r));
    std::vector<std::pair<std::uint64_t, std::uint32_t>> cells(cells_.begin(),
                                                               cells_.end());
    std::sort(cells.begin(), cells.end());
    for (const auto& [key, c] : cells) {
      const auto r = static_cast<std::uint32_t>(key >> 32);
      const auto a = static_cast<attr_id>(key);
      const std::uint32_t root = find(c);
      if (distinguished_[root] != 0) {
        rows[r].agrees.push_back(a);
      } else {
        const auto next = static_cast<std::uint32_t>(symbol.size() + 1);
        rows[r].shared.emplace_back(a,
                                    symbol.emplace(root, next).first->second);
      }
    }
    return rows;
  }

 private:
  static std::uint64_t cell_key(std::uint32_t r, attr_id a) {
    return (std::uint64_t{r} << 32) | a;
  }
  std::uint32_t new_class(attr_id a) {
    parent_.push_back(static_cast<std::uint32_t>(parent_.size()));
    column_.push_back(a);
    distinguished_.push_back(0);
    members_.emplace_back();
    return parent_.back();
  }
  std::uint32_t find(std::uint32_t c) {
    std::uint32_t root = c;
    while (parent_[root] != root) root = parent_[root];
    while (parent_[c] != root) c = std::exchange(parent_[c], root);
    return root;
  }
  // The class of row r's cell in column a, made when it holds a value of its
  // own (then fresh is set).
  std::uint32_t cell(std::uint32_t r, attr_id a, bool& fresh) {
    auto [it, made] = cells_.try_emplace(cell_key(r, a), 0);
    fresh = made;
    if (made) {
      it->second = new_class(a);
      members_[it->second].push_back(r);
      return it->second;
    }
    return find(it->second);
  }
  // Row r's key for side s in key_ (its cells' classes there, then s),
  // when every cell there shares a value.
  bool key_of(std::uint32_t r, side_id s) {
    key_.clear();
    for (attr_id a : in_.left_sides[s]) {
      const auto it = cells_.find(cell_key(r, a));
      if (it == cells_.end()) return false;
      key_.push_back(find(it->second));
    }
    key_.push_back(s);
    return true;
  }
  // Looks row r up by its key for side s, and merges its right attributes
  // with a row of the same key. Returns whether a row became all a.
  bool rekey(std::uint32_t r, side_id s) {
    if (begin_[s] == begin_[s + 1] || !key_of(r, s)) return false;
    const std::vector<std::uint32_t> key = key_;
    const std::uint64_t h = hash_.ids(key);
    bool present = false;
    auto [first, last] = table_.equal_range(h);
    for (auto it = first; it != last; ++it) {
      const std::uint32_t q = it->second;
      if (q == r) {
        present = true;
        continue;
      }
      // A row's entries under keys it no longer has are left behind: their
      // classes are gone, so no current key matches them.
      if (!key_of(q, s) || key_ != key) continue;
      for (dep_id d = begin_[s]; d < begin_[s + 1]; ++d)
        if (merge(d, r, q)) return true;
      return false;
    }
    if (!present) table_.emplace(h, r);
    return false;
  }
  // Makes rows r and q agree on d's right attribute; whether a row became
  // all a.
  bool merge(dep_id d, std::uint32_t r, std::uint32_t q) {
    const attr_id a = in_.dep_rhs[d];
    bool x_fresh = false, y_fresh = false;
    std::uint32_t x = cell(r, a, x_fresh);
    std::uint32_t y = cell(q, a, y_fresh);
    if (x == y) return false;
    ++step_count_;
    if (record_)
      steps_.push_back(
          {d, static_cast<schema_id>(r), static_cast<schema_id>(q)});
    if (members_[x].size() < members_[y].size()) {
      std::swap(x, y);
      std::swap(x_fresh, y_fresh);
    }
    // x stays; y's cells change class, and a fresh x's one cell has one.
    if (distinguished_[x] != distinguished_[y]) {
      const std::uint32_t plain = distinguished_[x] != 0 ? y : x;
      for (std::uint32_t m : members_[plain]) {
        if (++a_count_[m] == in_.attribute_count) {
          won_ = static_cast<schema_id>(m);
          return true;
        }
      }
      distinguished_[x] = 1;
    }
    parent_[y] = x;
    for (std::uint32_t m : members_[y]) work_.push_back({m, a});
    if (x_fresh) work_.push_back({members_[x].front(), a});
    members_[x].insert(members_[x].end(), members_[y].begin(),
                       members_[y].end());
    std::vector<std::uint32_t>().swap(members_[y]);
    return false;
  }

  struct item {
    std::uint32_t row;
    attr_id column;
  };
  const interned_input& in_;
  const bool record_;
  const std::vector<dep_id> begin_;
  const buckets<side_id> sides_of_;
  std::unordered_map<std::uint64_t, std::uint32_t> cells_;  // (row, column)
  std::vector<std::uint32_t> parent_;
  std::vector<attr_id> column_;
  std::vector<char> distinguished_;                  // per root
  std::vector<std::vector<std::uint32_t>> members_;  // per root: rows
  std::vector<std::uint32_t> distinguished_of_;      // per column
  std::vector<std::size_t> a_count_;                 // per row
  std::deque<item> work_;
  std::unordered_multimap<std::uint64_t, std::uint32_t> table_;
  std::vector<std::uint32_t> key_;
  keyed_hash hash_;
  std::vector<chase_step> steps_;
  std::uint64_t step_count_ = 0;
  schema_id won_{};
};

}  // namespace

lossless_result test_lossless(const interned_input& in, bool preserved,
                              bool certificate) {
  lossless_result result;
  const std::size_t names = in.attribute_count;
  // A column that no sub-schema holds is not in the join at all.
  {
    std::vector<char> held(names, 0);
    for (attr_id a : in.schemas.items()) held[a] = 1;
    for (attr_id a = 0; a < names; ++a) {
      if (held[a] == 0) {
        result.by = lossless_result::reason::uncovered;
        result.name = a;
        return result;
      }
    }
  }
  // A key holds every name that no dependency derives from other names.
  std::vector<char> derived(names, 0);
  for (dep_id d = 0; d < in.dep_count(); ++d) {
    const std::span<const attr_id> lhs = in.lhs_of(d);
    if (!std::binary_search(lhs.begin(), lhs.end(), in.dep_rhs[d]))
      derived[in.dep_rhs[d]] = 1;
  }
  const auto underived =
      static_cast<std::size_t>(std::count(derived.begin(), derived.end(), 0));
  closure_index index(in.left_sides, names, input_rules(in));
  id_set z(names);
  // Per name, the last closure found that holds it (no_id: none), so that a
  // sub-schema inside it is not closed again.
  std::vector<std::uint32_t> inside(names, no_id);
  std::vector<std::vector<attr_id>> closures;
  auto close = [&](std::span<const attr_id> r) {
    z.clear();
    for (attr_id a : r) z.insert(a);
    index.close(z, [&](attr_id) { return z.size() == names; });
    return z.size() == names;
  };
  auto inside_closure = [&](std::span<const attr_id> r) {
    if (r.empty()) return closures.empty() ? no_id : 0u;
    const std::uint32_t c = inside[r.front()];
    if (c == no_id) return no_id;
    for (attr_id a : r)
      if (!std::binary_search(closures[c].begin(), closures[c].end(), a))
        return no_id;
    return c;
  };
  std::optional<schema_id> key;
  for (std::size_t r = 0; r < in.schemas.size() && !key; ++r) {
    const std::span<const attr_id> schema = in.schemas[r];
    const auto held = static_cast<std::size_t>(
        std::count_if(schema.begin(), schema.end(),
                      [&](attr_id a) { return derived[a] == 0; }));
    if (held < underived || inside_closure(schema) != no_id) continue;
    if (close(schema)) {
      key = static_cast<schema_id>(r);
      break;
    }
    std::vector<attr_id> c(z.members().begin(), z.members().end());
    std::sort(c.begin(), c.end());
    for (attr_id a : c) inside[a] = static_cast<std::uint32_t>(closures.size());
    closures.push_back(std::move(c));
  }
  if (!key) {
    result.by = lossless_result::reason::no_key;
    if (!certificate) return result;
    // One row per closure, for the sub-schemas inside it.
    std::fill(inside.begin(), inside.end(), no_id);
    closures.clear();
    for (std::size_t r = 0; r < in.schemas.size(); ++r) {
      const std::span<const attr_id> schema = in.schemas[r];
      std::uint32_t c = inside_closure(schema);
      if (c == no_id) {
        close(schema);
        std::vector<attr_id> set(z.members().begin(), z.members().end());
        std::sort(set.begin(), set.end());
        c = static_cast<std::uint32_t>(closures.size());
        for (attr_id a : set) inside[a] = c;
        closures.push_back(set);
        result.rows.push_back({{}, std::move(set), {}});
      }
      result.rows[c].schemas.push_back(static_cast<schema_id>(r));
    }
    return result;
  }
  if (preserved) {
    result.lossless = true;
    result.by = lossless_result::reason::key_preserved;
    result.row = *key;
    if (certificate) result.closure = closure_firings(in, in.schema(*key));
    return result;
  }
  result.by = lossless_result::reason::chase;
  chase c(in, certificate);
  const std::optional<schema_id> won = c.run();
  result.chase_steps = c.step_count();
  if (won) {
    result.lossless = true;
    result.row = *won;
    if (certificate) result.steps = std::move(c.steps());
  } else if (certificate) {
    result.rows = c.tableau();
  }
  return result;
}

}  // namespace fdpreserve
