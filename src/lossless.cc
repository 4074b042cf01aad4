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

// The dependencies that, fired in order from start, each add their right
// attribute: a closure by counting down each left side.
std::vector<dep_id> closure_firings(const interned_input& in,
                                    std::span<const attr_id> start) {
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
  // A side whose right attributes are all reached by the time it is ready
  // would fire nothing later either (z only grows): it is not queued, so a
  // key whose closure soon holds every name queues few of the sides.
  auto may_fire = [&](side_id s) {
    const dep_id end = in.first_dep_of_side(s + 1);
    for (dep_id d = in.first_dep_of_side(s); d < end; ++d) {
      if (!z.contains(in.dep_rhs[d])) return true;
    }
    return false;
  };
  auto reach = [&](attr_id a) {
    if (!z.insert(a)) return;
    for (side_id s : sides_of[a])
      if (--missing[s] == 0 && may_fire(s)) ready.push_back(s);
  };
  for (side_id s = 0; s < missing.size(); ++s)
    if (missing[s] == 0) ready.push_back(s);
  for (attr_id a : start) reach(a);
  // First ready, first fired: the dependencies of the start come in input
  // order. Once every name is reached, nothing fires.
  for (std::size_t next = 0;
       next < ready.size() && z.size() < in.attribute_count; ++next) {
    const side_id s = ready[next];
    const dep_id end = in.first_dep_of_side(s + 1);
    for (dep_id d = in.first_dep_of_side(s); d < end; ++d) {
      if (z.contains(in.dep_rhs[d])) continue;
      fired.push_back(d);
      reach(in.dep_rhs[d]);
    }
  }
  return fired;
}

// The cells of a tableau that share a value with another row: (row, column)
// -> class. An array when rows x columns is no more than the input's size
// (then nothing per cell costs more than the input did), else a hash map of
// the cells there are.
class cell_table {
 public:
  cell_table(std::size_t rows, std::size_t columns, std::size_t input_size)
      : columns_(columns) {
    if (rows * columns <= input_size) dense_.assign(rows * columns, no_id);
  }

  // The class of cell (r, a), or nullptr.
  std::uint32_t* find(std::uint32_t r, attr_id a) {
    if (!dense_.empty()) {
      std::uint32_t& c = dense_[r * columns_ + a];
      return c == no_id ? nullptr : &c;
    }
    const auto it = sparse_.find(key(r, a));
    return it == sparse_.end() ? nullptr : &it->second;
  }
  // Sets cell (r, a) to c, which it must not have.
  void add(std::uint32_t r, attr_id a, std::uint32_t c) {
    if (!dense_.empty()) {
      dense_[r * columns_ + a] = c;
    } else {
      sparse_.emplace(key(r, a), c);
    }
  }
  // Calls f(r, a, c) for every cell, by row and then column.
  template <class F>
  void for_each(F&& f) const {
    if (!dense_.empty()) {
      for (std::size_t i = 0; i < dense_.size(); ++i) {
        if (dense_[i] != no_id)
          f(static_cast<std::uint32_t>(i / columns_),
            static_cast<attr_id>(i % columns_), dense_[i]);
      }
      return;
    }
    std::vector<std::pair<std::uint64_t, std::uint32_t>> cells(sparse_.begin(),
                                                               sparse_.end());
    std::sort(cells.begin(), cells.end());
    for (const auto& [k, c] : cells)
      f(static_cast<std::uint32_t>(k >> 32), static_cast<attr_id>(k), c);
  }

 private:
  static std::uint64_t key(std::uint32_t r, attr_id a) {
    return (std::uint64_t{r} << 32) | a;
  }
  std::size_t columns_;
  std::vector<std::uint32_t> dense_;
  std::unordered_map<std::uint64_t, std::uint32_t> sparse_;
};

// Rows by the hash of a key: an open-addressed table without removal, so
// that a lookup walks one run of slots.
class row_table {
 public:
  // Calls f(row) for each row stored under hash h until f returns true;
  // returns whether it did.
  template <class F>
  bool any_of(std::uint64_t h, F&& f) const {
    if (slots_.empty()) return false;
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      const slot& x = slots_[i];
      if (x.row == no_id) return false;
      if (x.hash == h && f(x.row)) return true;
    }
  }
  void insert(std::uint64_t h, std::uint32_t row) {
    if (2 * (size_ + 1) > slots_.size()) grow();
    put(h, row);
    ++size_;
  }

 private:
  struct slot {
    std::uint64_t hash;
    std::uint32_t row;
  };
  void put(std::uint64_t h, std::uint32_t row) {
    std::size_t i = h & mask_;
    while (slots_[i].row != no_id) i = (i + 1) & mask_;
    slots_[i] = {h, row};
  }
  void grow() {
    std::vector<slot> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(64, 2 * old.size()), {0, no_id});
    mask_ = slots_.size() - 1;
    for (const slot& x : old)
      if (x.row != no_id) put(x.hash, x.row);
  }
  std::vector<slot> slots_;
  std::size_t mask_ = 0, size_ = 0;
};

// The chase over rows that store only the cells sharing a value with another
// row. Values are classes of cells of one column (union-find, by size); the
// class of a column's a is marked distinguished. A row's key for a left
// side is the list of its cells' classes there, defined once every cell of
// the side shares a value; rows with equal keys agree on the side, and
// their right attributes are merged. A cell whose class changes re-keys its
// row for the left sides holding its column.
class chase {
 public:
  // deps: the dependencies to chase with, whose closure is the whole
  // list's.
  // may_win: per row, whether it is all a once it is all a in in's names
  // (its sub-schema holds every name left out of any).
  chase(const interned_input& in, std::span<const dep_id> deps,
        std::vector<char> may_win, bool record)
      : in_(in), record_(record), may_win_(std::move(may_win)) {
    // The left sides chased, numbered densely, with copies of their names
    // side by side: a re-key reads them at random.
    std::vector<std::uint32_t> number(in.left_sides.size(), no_id);
    std::vector<side_id> sides;
    for (dep_id d : deps) {
      std::uint32_t& k = number[in.dep_lhs[d]];
      if (k != no_id) continue;
      k = static_cast<std::uint32_t>(sides.size());
      sides.push_back(in.dep_lhs[d]);
    }
    side_deps_ = make_buckets<dep_id>(sides.size(), [&](auto emit) {
      for (dep_id d : deps) emit(number[in.dep_lhs[d]], d);
    });
    side_lhs_ = make_buckets<attr_id>(sides.size(), [&](auto emit) {
      for (std::uint32_t k = 0; k < sides.size(); ++k)
        for (attr_id a : in.left_sides[sides[k]]) emit(k, a);
    });
    sides_of_ = make_buckets<std::uint32_t>(in.attribute_count, [&](auto emit) {
      for (std::uint32_t k = 0; k < sides.size(); ++k)
        for (attr_id a : side_lhs_[k]) emit(a, k);
    });
  }

  // Runs to the end or to the first row that is all a; returns it, or
  // nothing.
  std::optional<schema_id> run() {
    const std::size_t names = in_.attribute_count;
    for (std::size_t r = 0; r < in_.schemas.size(); ++r) {
      for (attr_id a : in_.schemas[r]) {
        std::uint32_t& c = distinguished_of_[a];
        if (c == no_id) {
          c = new_class();
          distinguished_[c] = 1;
        }
        members_[c].push_back(static_cast<std::uint32_t>(r));
        cells_.add(static_cast<std::uint32_t>(r), a, c);
        work_.push_back({static_cast<std::uint32_t>(r), a});
      }
      a_count_[r] = in_.schemas[r].size();
      if (a_count_[r] == names && may_win_[r] != 0)
        return static_cast<schema_id>(r);
    }
    // Every two rows agree on an empty left side.
    for (std::uint32_t s = 0; s < side_lhs_.keys(); ++s) {
      if (!side_lhs_[s].empty()) continue;
      for (std::uint32_t r = 0; r < in_.schemas.size(); ++r)
        if (rekey(r, s)) return won_;
    }
    while (!work_.empty()) {
      const auto [r, a] = work_.front();
      work_.pop_front();
      for (std::uint32_t s : sides_of_[a])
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
    cells_.for_each([&](std::uint32_t r, attr_id a, std::uint32_t c) {
      const std::uint32_t root = find(c);
      if (distinguished_[root] != 0) {
        rows[r].agrees.push_back(a);
      } else {
        const auto next = static_cast<std::uint32_t>(symbol.size() + 1);
        rows[r].shared.emplace_back(a,
                                    symbol.emplace(root, next).first->second);
      }
    });
    return rows;
  }

 private:
  std::uint32_t new_class() {
    parent_.push_back(static_cast<std::uint32_t>(parent_.size()));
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
    const std::uint32_t* c = cells_.find(r, a);
    fresh = c == nullptr;
    if (!fresh) return find(*c);
    const std::uint32_t made = new_class();
    members_[made].push_back(r);
    cells_.add(r, a, made);
    return made;
  }
  // Row r's key for side s in key (its cells' classes there, then s),
  // when every cell there shares a value.
  bool key_of(std::uint32_t r, side_id s, std::vector<std::uint32_t>& key) {
    key.clear();
    for (attr_id a : side_lhs_[s]) {
      const std::uint32_t* c = cells_.find(r, a);
      if (c == nullptr) return false;
      key.push_back(find(*c));
    }
    key.push_back(s);
    return true;
  }
  // Looks row r up by its key for side s, and merges its right attributes
  // with a row of the same key. Returns whether a row became all a.
  bool rekey(std::uint32_t r, side_id s) {
    if (!key_of(r, s, key_)) return false;
    const std::uint64_t h = hash_.ids(key_);
    bool present = false, merged = false, won = false;
    table_.any_of(h, [&](std::uint32_t q) {
      if (q == r) {
        present = true;
        return false;
      }
      // A row's entries under keys it no longer has are left behind: their
      // classes are gone, so no current key matches them.
      if (!key_of(q, s, other_key_) || other_key_ != key_) return false;
      merged = true;
      for (dep_id d : side_deps_[s]) {
        if (merge(d, r, q)) {
          won = true;
          break;
        }
      }
      return true;
    });
    if (!merged && !present) table_.insert(h, r);
    return won;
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
        if (++a_count_[m] == in_.attribute_count && may_win_[m] != 0) {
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
  const std::vector<char> may_win_;
  // The left sides chased: their dependencies and names, and per column
  // the sides that hold it.
  buckets<dep_id> side_deps_;
  buckets<attr_id> side_lhs_;
  buckets<std::uint32_t> sides_of_;
  cell_table cells_{
      in_.schemas.size(), in_.attribute_count,
      in_.schemas.total_size() + in_.left_sides.total_size() + in_.dep_count()};
  std::vector<std::uint32_t> parent_;
  std::vector<char> distinguished_;                  // per root
  std::vector<std::vector<std::uint32_t>> members_;  // per root: rows
  std::vector<std::uint32_t> distinguished_of_ =
      std::vector<std::uint32_t>(in_.attribute_count, no_id);  // per column
  std::vector<std::size_t> a_count_ =
      std::vector<std::size_t>(in_.schemas.size(), 0);  // per row
  std::deque<item> work_;
  row_table table_;
  std::vector<std::uint32_t> key_, other_key_;  // rekey()'s
  keyed_hash hash_{run_seed()};
  std::vector<chase_step> steps_;
  std::uint64_t step_count_ = 0;
  schema_id won_{};
};

}  // namespace

attr_id first_uncovered(const interned_input& in) {
  std::vector<char> held(in.attribute_count, 0);
  for (attr_id a : in.schemas.items()) held[a] = 1;
  const auto it = std::find(held.begin(), held.end(), 0);
  return it == held.end() ? no_id : static_cast<attr_id>(it - held.begin());
}

lossless_result test_lossless(const interned_input& in,
                              const dropped_names* dropped, bool preserved,
                              std::span<const rule> rules, bool certificate) {
  lossless_result result;
  const std::size_t names = in.attribute_count;
  // A column that no sub-schema holds is not in the join at all.
  result.name = first_uncovered(in);
  if (result.name != no_id) {
    result.by = lossless_result::reason::uncovered;
    return result;
  }
  // A row can end all a only if its sub-schema holds every name left out.
  if (dropped != nullptr && !dropped->most_holds_all) {
    result.by = lossless_result::reason::not_all_held;
    result.row = dropped->most;
    result.other = dropped->witness;
    result.left_out_name = dropped->witness_name;
    result.most_left_out = dropped->count[index_of(dropped->most)];
    return result;
  }
  auto holds_all = [&](std::size_t r) {
    return dropped == nullptr || dropped->holds_all(static_cast<schema_id>(r));
  };
  auto has_left_out = [&](std::size_t r) {
    return dropped != nullptr && !dropped->count.empty() &&
           dropped->count[r] > 0;
  };
  // A key holds every name that no dependency derives from other names.
  std::vector<char> derived(names, 0);
  for (dep_id d = 0; d < in.dep_count(); ++d) {
    const std::span<const attr_id> lhs = in.lhs_of(d);
    if (!std::binary_search(lhs.begin(), lhs.end(), in.dep_rhs[d]))
      derived[in.dep_rhs[d]] = 1;
  }
  std::vector<attr_id> underived;
  for (attr_id a = 0; a < names; ++a)
    if (derived[a] == 0) underived.push_back(a);
  // Of the rules, those that the others do not imply, as far as a bounded
  // search finds them: the fewer, the faster the chase.
  std::uint64_t entries = 0;
  id_set z(names);
  std::vector<rule> cover = without_implied(
      in.left_sides, names, std::vector<rule>(rules.begin(), rules.end()),
      8 * std::uint64_t{rules.size()} + names, &entries, z);
  std::optional<closure_index> index(std::in_place, in.left_sides, names,
                                     cover);
  // Per name, the last closure found that holds it (no_id: none), so that a
  // sub-schema inside it is not closed again.
  std::vector<std::uint32_t> inside(names, no_id);
  std::vector<std::vector<attr_id>> closures;
  auto close = [&](std::span<const attr_id> r) {
    z.clear();
    for (attr_id a : r) z.insert(a);
    index->close(z, [&](attr_id) { return z.size() == names; });
    return z.size() == names;
  };
  // Keeps z, a closure just computed, for inside_closure(); returns its
  // number.
  auto keep_closure = [&]() {
    std::vector<attr_id> c(z.members().begin(), z.members().end());
    std::sort(c.begin(), c.end());
    const auto k = static_cast<std::uint32_t>(closures.size());
    for (attr_id a : c) inside[a] = k;
    closures.push_back(std::move(c));
    return k;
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
    if (!holds_all(r) || held < underived.size() ||
        inside_closure(schema) != no_id)
      continue;
    if (close(schema)) {
      key = static_cast<schema_id>(r);
      break;
    }
    keep_closure();
  }
  if (!key) {
    result.by = lossless_result::reason::no_key;
    if (!certificate) return result;
    // A sub-schema without some name s that nothing derives gets the row of
    // every name but s (a closed set: no rule adds s), one row per such s;
    // the others one row per closure, for the sub-schemas inside it. So
    // only sub-schemas that hold every such name are closed, as in the
    // search.
    std::fill(inside.begin(), inside.end(), no_id);
    closures.clear();
    std::vector<std::uint32_t> row_of_closure;
    std::vector<std::uint32_t> row_but(names, no_id);
    std::vector<char> holds(names, 0);
    for (std::size_t r = 0; r < in.schemas.size(); ++r) {
      const std::span<const attr_id> schema = in.schemas[r];
      std::uint32_t row = no_id;
      if (!has_left_out(r)) {
        for (attr_id a : schema) holds[a] = 1;
        // At most |schema| of them are held: the walk stops by then.
        attr_id lacked = no_id;
        for (attr_id a : underived) {
          if (holds[a] == 0) {
            lacked = a;
            break;
          }
        }
        for (attr_id a : schema) holds[a] = 0;
        if (lacked != no_id) {
          row = row_but[lacked];
          if (row == no_id) {
            row = row_but[lacked] =
                static_cast<std::uint32_t>(result.rows.size());
            result.rows.push_back({{}, {lacked}, {}, false, true});
          }
        } else if (const std::uint32_t c = inside_closure(schema); c != no_id) {
          row = row_of_closure[c];
        }
      }
      if (row == no_id) {
        close(schema);
        const std::uint32_t c = keep_closure();
        row = static_cast<std::uint32_t>(result.rows.size());
        row_of_closure.push_back(row);
        result.rows.push_back({{}, closures[c], {}, has_left_out(r), false});
      }
      result.rows[row].schemas.push_back(static_cast<schema_id>(r));
    }
    return result;
  }
  if (preserved) {
    result.lossless = true;
    result.by = lossless_result::reason::key_preserved;
    result.row = *key;
    if (certificate) {
      // The search's tables go before the certificate's closure makes its
      // own (a count per side of the input).
      index.reset();
      std::vector<rule>().swap(cover);
      std::vector<std::vector<attr_id>>().swap(closures);
      std::vector<std::uint32_t>().swap(inside);
      result.closure = closure_firings(in, in.schema(*key));
    }
    return result;
  }
  result.by = lossless_result::reason::chase;
  // The dependencies of the cover's rules, in input order.
  std::vector<dep_id> chased = first_dependencies(in, cover);
  std::erase(chased, no_id);
  std::sort(chased.begin(), chased.end());
  std::vector<char> may_win(in.schemas.size());
  for (std::size_t r = 0; r < may_win.size(); ++r)
    may_win[r] = holds_all(r) ? 1 : 0;
  chase c(in, chased, std::move(may_win), certificate);
  const std::optional<schema_id> won = c.run();
  result.chase_steps = c.step_count();
  if (won) {
    result.lossless = true;
    result.row = *won;
    if (certificate) result.steps = std::move(c.steps());
  } else if (certificate) {
    result.rows = c.tableau();
    for (std::size_t r = 0; r < result.rows.size(); ++r)
      result.rows[r].left_out = has_left_out(r);
  }
  return result;
}

}  // namespace fdpreserve
