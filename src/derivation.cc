#include "derivation.h"

#include <algorithm>

namespace fdpreserve {

deriver::deriver(const interned_input& in,
                 const std::vector<rule>& closure_rules)
    : in_(in),
      schemas_(in),
      stepper_(in, closure_rules, false),
      z_(in.attribute_count),
      needed_(in.attribute_count),
      replayed_(in.attribute_count),
      origin_(in.attribute_count, no_id),
      queued_(in.schemas.size(), 0) {
  for (const rule& r : closure_rules) {
    if (const std::optional<schema_id> home =
            schemas_.holding(in.left_sides[r.lhs], r.rhs)) {
      direct_.push_back(r);
      direct_home_.push_back(*home);
    }
  }
  uses_ = make_buckets<std::uint32_t>(in.attribute_count, [&](auto&& emit) {
    for (std::uint32_t i = 0; i < direct_.size(); ++i) {
      for (attr_id a : in.left_sides[direct_[i].lhs]) emit(a, i);
    }
  });
  for (std::uint32_t i = 0; i < direct_.size(); ++i) {
    if (in.left_sides[direct_[i].lhs].empty()) unconditional_.push_back(i);
  }
  unreached_ = stamped<std::uint32_t>(direct_.size());
  // What the empty set derives is gained in any sub-schema that holds it,
  // from whatever part: every growth starts with these steps.
  for (attr_id a : stepper_.from_nothing()) {
    const std::span<const schema_id> holders = schemas_.schemas_of(a);
    if (!holders.empty()) from_nothing_.push_back({a, holders.front()});
  }
}

bool deriver::derive(std::span<const attr_id> lhs, attr_id a,
                     std::vector<derivation_step>& steps) {
  steps.clear();
  const bool reached = grow(lhs, a);
  for (schema_id r : queue_) queued_[index_of(r)] = 0;
  queue_.clear();
  if (reached) trace(lhs, a, steps);
  return reached;
}

void deriver::joined(attr_id a, std::uint32_t by) {
  z_.insert(a);
  origin_[a] = by;
  for (schema_id r : schemas_.schemas_of(a)) {
    if (queued_[index_of(r)] == 0) {
      queued_[index_of(r)] = 1;
      queue_.push_back(r);
    }
  }
}

// Grows z_ from lhs until it holds a: rules that hold inside a sub-schema
// fire first, in closure order (each a step of its own); when none is left,
// the next sub-schema whose part grew is stepped. Every gain is recorded
// with what it needed.
bool deriver::grow(std::span<const attr_id> lhs, attr_id a) {
  z_.clear();
  records_.clear();
  unreached_.clear();
  for (attr_id x : lhs) joined(x, no_id);
  auto fire = [&](std::uint32_t i) {
    const rule& r = direct_[i];
    if (z_.contains(r.rhs)) return;
    const std::span<const attr_id> inputs = in_.left_sides[r.lhs];
    records_.push_back(
        {direct_home_[i], {inputs.begin(), inputs.end()}, {r.rhs}});
    joined(r.rhs, static_cast<std::uint32_t>(records_.size() - 1));
  };
  for (std::uint32_t i : unconditional_) fire(i);
  for (const auto& [x, r] : from_nothing_) {
    if (z_.contains(x)) continue;
    records_.push_back({r, {}, {x}});
    joined(x, static_cast<std::uint32_t>(records_.size() - 1));
  }
  std::size_t member = 0;
  std::size_t next = 0;  // in queue_
  for (;;) {
    while (member < z_.size() && !z_.contains(a)) {
      const attr_id m = z_.members()[member++];
      for (std::uint32_t i : uses_[m]) {
        const auto size =
            static_cast<std::uint32_t>(in_.left_sides[direct_[i].lhs].size());
        if (--unreached_.get(i, size) == 0) fire(i);
      }
    }
    if (z_.contains(a)) return true;
    if (next == queue_.size()) return false;
    const schema_id r = queue_[next++];
    queued_[index_of(r)] = 0;
    std::vector<attr_id> part, gained;
    if (!stepper_.step(r, z_, part, gained)) continue;
    records_.push_back({r, std::move(part), gained});
    for (attr_id x : gained) {
      joined(x, static_cast<std::uint32_t>(records_.size() - 1));
    }
  }
}

// Keeps the records that lead to a, walking back from it, and replays them
// from lhs: a kept step's part is then what it was in the growth, since
// every attribute of that part was needed and so is there.
void deriver::trace(std::span<const attr_id> lhs, attr_id a,
                    std::vector<derivation_step>& steps) {
  id_set& needed = needed_;
  needed.clear();
  needed.insert(a);
  std::vector<bool> keep(records_.size(), false);
  for (std::size_t r = records_.size(); r-- > 0;) {
    const record& x = records_[r];
    keep[r] = std::any_of(x.gained.begin(), x.gained.end(), [&](attr_id g) {
      return needed.contains(g) && origin_[g] == r;
    });
    if (!keep[r]) continue;
    for (attr_id i : x.inputs) needed.insert(i);
  }
  id_set& z = replayed_;
  z.clear();
  for (attr_id x : lhs) z.insert(x);
  for (std::size_t r = 0; r < records_.size(); ++r) {
    if (!keep[r]) continue;
    const record& x = records_[r];
    derivation_step step{x.schema, {}, {}};
    for (attr_id m : in_.schema(x.schema)) {
      if (z.contains(m)) step.part.push_back(m);
    }
    for (attr_id g : x.gained) {
      if (needed.contains(g) && origin_[g] == r) step.gained.push_back(g);
    }
    for (attr_id g : step.gained) z.insert(g);
    steps.push_back(std::move(step));
  }
}

}  // namespace fdpreserve
