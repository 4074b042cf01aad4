/*
 * Checks the verdict on whether a decomposition is lossless by testing the evidence that comes
 * with it, and returns the first fault as text or an empty string. lossless_problem first works
 * out which names were left out of the interned input, then branches on the stated reason. Lossy
 * verdicts rest on an uncovered name, a pair of witnesses or a counterexample that
 * check_counterexample rebuilds as a tableau; lossless ones are replayed as a closure or as chase
 * steps. The left_out sets feed most branches, since those names have no column.
 */
#include "lossless_check.h"

#include <algorithm>
#include <set>
#include <vector>

namespace fdpreserve {

namespace {

bool holds(std::span<const attr_id> set, attr_id a) {
  return std::find(set.begin(), set.end(), a) != set.end();
}

// A dense tableau: per row and column a value, 0 for a, else unique to a row
// until steps merge them.
struct tableau {
  std::vector<std::vector<std::uint64_t>> value;

  // An empty side makes any two rows agree, so a dependency with no left side applies to every
  // pair.
  bool agree(std::size_t i, std::size_t j,
             std::span<const attr_id> side) const {
    for (attr_id a : side)
      if (value[i][a] != value[j][a]) return false;
    return true;
  }
  bool all_a(std::size_t i) const {
    for (std::uint64_t v : value[i])
      if (v != 0) return false;
    return true;
  }
};

// The names of each sub-schema that no dependency has, found again from
// the whole decomposition (empty sets when there is none).
struct left_out {
  std::vector<std::set<std::string>> of;
  std::set<std::string> all;
  // all is the union of the sets in of, so equal sizes mean equal sets. Without a full
  // decomposition of stays empty and every row passes.
  bool held_by(std::size_t r) const {
    return of.empty() || of[r].size() == all.size();
  }
};

// Accepts the rows when each sub-schema has one, none is the joined row and every dependency
// holds, which together show a join that yields a row not there before.
std::string check_counterexample(const interned_input& in,
                                 const lossless_result& r,
                                 const left_out& out) {
  const std::size_t names = in.attribute_count;
  tableau t;
  std::vector<char> given(in.schemas.size(), 0);
  for (std::size_t i = 0; i < r.rows.size(); ++i) {
    const counterexample_row& row = r.rows[i];
    // Own values: 1 + the row's number * names + the column; shared ones
    // above every own value.
    std::vector<std::uint64_t> v(names);
    // With 3 names and 2 rows, row 1 gets 4, 5 and 6, and shared symbol 0 becomes 1 + 2 * 3 + 0 =
    // 7, so own and shared values cannot collide.
    for (attr_id a = 0; a < names; ++a) v[a] = 1 + i * names + a;
    if (row.all_but) {
      if (row.left_out)
        return "a row of every name but some with names left out";
      // Here agrees lists the exceptions: every column becomes a, then the listed ones get their
      // own values back.
      std::fill(v.begin(), v.end(), 0);
      for (attr_id a : row.agrees) v[a] = 1 + i * names + a;
    } else {
      for (attr_id a : row.agrees) v[a] = 0;
    }
    for (const auto& [a, symbol] : row.shared) {
      if (holds(row.agrees, a)) return "a column both a and shared";
      v[a] = 1 + r.rows.size() * names + symbol;
    }
    for (schema_id s : row.schemas) {
      given[index_of(s)] = 1;
      // A sub-schema with left-out names must come first in a row marked left_out, because only
      // that first one is asked about them below.
      if (!out.of.empty() && !out.of[index_of(s)].empty() &&
          (!row.left_out || s != row.schemas.front()))
        return "row " + std::to_string(i) + " lacks names left out";
      for (attr_id a : in.schema(s))
        if (v[a] != 0)
          return "row " + std::to_string(i) + " lacks a of its sub-schema";
    }
    t.value.push_back(std::move(v));
    // When names were left out, a in every column is not enough: the row is the joined one only if
    // its first sub-schema also holds all of those names.
    if (t.all_a(i) && (out.all.empty() ||
                       (row.left_out && out.held_by(index_of(row.schemas[0])))))
      return "row " + std::to_string(i) + " is the joined row";
  }
  for (std::size_t s = 0; s < given.size(); ++s)
    if (given[s] == 0) return "no row for sub-schema " + std::to_string(s + 1);
  for (dep_id d = 0; d < in.dep_count(); ++d) {
    for (std::size_t i = 0; i < t.value.size(); ++i) {
      for (std::size_t j = i + 1; j < t.value.size(); ++j) {
        if (t.agree(i, j, in.lhs_of(d)) &&
            t.value[i][in.dep_rhs[d]] != t.value[j][in.dep_rhs[d]]) {
          return "rows " + std::to_string(i) + " and " + std::to_string(j) +
                 " break dependency " + std::to_string(d);
        }
      }
    }
  }
  return "";
}

}  // namespace

std::string lossless_problem(const interned_input& in, const lossless_result& r,
                             bool preserved, const dropped_names* dropped,
                             const decomposition* full,
                             std::span<const std::string_view> names) {
  const std::size_t count = in.attribute_count;
  using reason = lossless_result::reason;
  left_out out;
  if (full != nullptr) {
    const std::set<std::string> known(names.begin(), names.end());
    for (const attr_list& rel : *full) {
      out.of.emplace_back();
      for (const std::string& n : rel) {
        if (known.count(n) == 0) {
          out.of.back().insert(n);
          out.all.insert(n);
        }
      }
    }
    // Passing full obliges the caller to pass dropped too, with one count per sub-schema.
    if (dropped == nullptr || dropped->count.size() != full->size())
      return "no count of names left out";
    for (std::size_t j = 0; j < full->size(); ++j) {
      if (dropped->count[j] != out.of[j].size()) return "a wrong count";
      if (dropped->holds_all(static_cast<schema_id>(j)) != out.held_by(j))
        return "a wrong holder of every name left out";
    }
  }
  switch (r.by) {
    case reason::uncovered:
      if (r.lossless) return "uncovered but lossless";
      if (r.name >= count || holds(in.schemas.items(), r.name))
        return "the name is in a sub-schema";
      return "";
    case reason::not_all_held: {
      if (r.lossless || out.of.empty()) return "not lossy, or nothing left out";
      // The row must have the most left-out names and still lack one that the other has. Then no
      // sub-schema holds them all: with {X} and {Y} left out, either is the most and the other is
      // the witness.
      const std::size_t most = index_of(r.row), other = index_of(r.other);
      const std::string name(r.left_out_name);
      for (const auto& o : out.of)
        if (o.size() > out.of[most].size()) return "not the most";
      if (out.of[most].count(name) != 0 || out.of[other].count(name) == 0)
        return "a wrong witness";
      return "";
    }
    case reason::no_key:
      if (r.lossless) return "no key but lossless";
      return check_counterexample(in, r, out);
    case reason::key_preserved: {
      if (!r.lossless || !preserved || !out.held_by(index_of(r.row)))
        return "not lossless, not preserved or not holding all";
      // Replays the closure from the names of the chosen sub-schema; each firing needs its left
      // side marked already and must mark a new name.
      std::vector<char> z(count, 0);
      for (attr_id a : in.schema(r.row)) z[a] = 1;
      for (dep_id d : r.closure) {
        for (attr_id a : in.lhs_of(d))
          if (z[a] == 0) return "a firing before its left side";
        if (z[in.dep_rhs[d]] != 0) return "a firing that adds nothing";
        z[in.dep_rhs[d]] = 1;
      }
      if (std::count(z.begin(), z.end(), 0) != 0)
        return "the closure misses a name";
      return "";
    }
    case reason::chase: {
      if (!r.lossless) return check_counterexample(in, r, out);
      if (!out.held_by(index_of(r.row))) return "a winner that lacks names";
      tableau t;
      for (std::size_t i = 0; i < in.schemas.size(); ++i) {
        std::vector<std::uint64_t> v(count);
        for (attr_id a = 0; a < count; ++a) v[a] = 1 + i * count + a;
        for (attr_id a : in.schemas[i]) v[a] = 0;
        t.value.push_back(std::move(v));
      }
      for (const chase_step& s : r.steps) {
        const std::size_t i = index_of(s.row), j = index_of(s.other);
        if (!t.agree(i, j, in.lhs_of(s.dep)))
          return "a step on rows that differ on its left side";
        const attr_id c = in.dep_rhs[s.dep];
        const std::uint64_t x = t.value[i][c], y = t.value[j][c];
        if (x == y) return "a step that changes nothing";
        // Keeping the smaller value lets a, which is 0, win every merge: 0 and 6 become 0, while 3
        // and 6 become 3. The larger one is replaced down the whole column, so rows merged earlier
        // stay equal.
        const std::uint64_t keep = std::min(x, y), drop = std::max(x, y);
        for (auto& row : t.value)
          if (row[c] == drop) row[c] = keep;
      }
      if (!t.all_a(index_of(r.row))) return "the row is not all a";
      return "";
    }
  }
  return "unknown reason";
}

}  // namespace fdpreserve
