#include "derivation.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "tuning.h"

namespace fdpreserve {

namespace {

// A record's sub-schema before it is looked up.
constexpr schema_id no_schema{no_id};

}  // namespace

deriver::inside_rules deriver::index_inside(const interned_input& in,
                                            const schema_index& schemas,
                                            const std::vector<rule>& rules,
                                            std::size_t known_inside) {
  std::vector<rule> inside;
  if (known_inside != inside_unknown) {
    inside.assign(rules.begin(),
                  rules.begin() + static_cast<std::ptrdiff_t>(known_inside));
  } else {
    for (const rule& r : rules) {
      if (schemas.holding(in.left_sides[r.lhs], r.rhs)) inside.push_back(r);
    }
  }
  buckets<side_id> by_rhs =
      make_buckets<side_id>(in.attribute_count, [&](auto&& emit) {
        for (const rule& r : inside) emit(r.rhs, r.lhs);
      });
  return {closure_index(in.left_sides, in.attribute_count, inside),
          std::move(by_rhs)};
}

deriver::deriver(const interned_input& in, std::vector<rule> closure_rules,
                 std::size_t inside)
    : in_(in),
      schemas_(in, schema_index::first_only),
      // (A rule to a name on no left side, a lost dependency's say, would
      // otherwise be walked by every step's closure that reaches its side.)
      stepper_(in, closure_rules, true, true),
      direct_(index_inside(in, schemas_, closure_rules, inside)),
      into_target_(in.attribute_count),
      cone_(in.attribute_count),
      z_(in.attribute_count),
      needed_(in.attribute_count),
      replayed_(in.attribute_count),
      origin_(in.attribute_count, no_id),
      queued_(in.schemas.size(), 0),
      unit_in_(index_unit_rules(closure_rules)),
      from_nothing_deps_(rules_from_nothing(closure_rules)),
      explained_(in.attribute_count),
      bfs_(in.attribute_count),
      next_of_(in.attribute_count) {
  // The rules live on in the indexes alone.
  std::vector<rule>().swap(closure_rules);
  // What the empty set derives is gained in any sub-schema that holds it,
  // from whatever part: every growth starts with these steps.
  for (attr_id a : stepper_.from_nothing()) {
    const std::span<const schema_id> holders = schemas_.schemas_of(a);
    if (!holders.empty()) from_nothing_.push_back({a, holders.front()});
  }
}

bool deriver::derive(std::span<const attr_id> lhs, attr_id a,
                     std::vector<derivation_step>& steps) {
  // The steps of the last derivation keep their lists' room for the next,
  // as many as a derivation commonly has: a long one's go (a chain's
  // derivation of n steps would hold n steps' room for good).
  for (derivation_step& step : steps) {
    if (spare_steps_.size() == spare_steps_kept) break;
    step.part.clear();
    step.gained.clear();
    step.by.clear();
    spare_steps_.push_back(std::move(step));
  }
  if (steps.size() > spare_steps_kept) {
    std::vector<derivation_step>().swap(steps);
  } else {
    steps.clear();
  }
  const bool reached = grow(lhs, a);
  for (schema_id r : queue_) queued_[index_of(r)] = 0;
  for (schema_id r : urgent_) queued_[index_of(r)] = 0;
  queue_.clear();
  urgent_.clear();
  if (reached) trace(lhs, a, steps);
  return reached;
}

void deriver::refer_from(std::uint64_t from) {
  refer_from_ = from;
  remembered_.clear();
  remembered_size_.clear();
  remembered_rhs_.clear();
  remembered_sides_ = id_lists();
  watches_.clear();
  watched_.clear();
  watch_filter_.clear();
  watch_filter_bits_ = 0;
}

void deriver::remember(dep_id d, std::span<const derivation_step> steps) {
  if (refer_from_ == no_refer) return;
  // A step that refers to another derivation counts as that one's size.
  std::uint64_t size = referred_size_;
  for (const derivation_step& s : steps) {
    if (s.as_for == no_id) size += 1 + s.by.size();
  }
  if (size < refer_from_) return;
  const auto k = static_cast<std::uint32_t>(remembered_.size());
  remembered_.push_back(d);
  remembered_size_.push_back(size);
  const attr_id a = in_.dep_rhs[d];
  remembered_rhs_.push_back(a);
  for (attr_id x : in_.lhs_of(d)) remembered_sides_.push(x);
  remembered_sides_.close();
  // The keys, with those to come, at 16 bits each: a larger filter when
  // they outgrow this one.
  const std::size_t keys = watched_.size() + 2 * in_.lhs_of(d).size();
  if (watch_filter_.empty() ||
      (keys * 16 > (std::size_t{1} << watch_filter_bits_) &&
       watch_filter_bits_ < max_filter_bits)) {
    int bits = std::max(watch_filter_bits_, min_filter_bits);
    while (keys * 16 > (std::size_t{1} << bits) && bits < max_filter_bits)
      ++bits;
    watch_filter_bits_ = bits;
    watch_filter_.assign((std::size_t{1} << bits) / 64, 0);
    for (const auto& [key, head] : watched_) set_filter_bit(key);
  }
  // Watched by each name of its side for its target, and for any target.
  for (attr_id x : in_.lhs_of(d)) {
    for (const std::uint64_t key : {watch_key(x, a), watch_key(x, no_id)}) {
      set_filter_bit(key);
      const auto [it, fresh] = watched_.try_emplace(key, no_id);
      watches_.push_back({k, it->second});
      it->second = static_cast<std::uint32_t>(watches_.size() - 1);
    }
  }
}

bool deriver::same_word(std::uint32_t k) const {
  return in_.lhs_of(remembered_[k]).data() == growing_from_.data();
}

// Of the remembered sides that hold one name and lead to one target, the
// newest this many are read: a lookup costs no more than a short step.
constexpr int sides_read = 4;

// When z_ holds the left side of a remembered derivation of a (not one of
// the growing word's own) that holds one of names (just added to z_), records
// the step that refers to it and returns true. Else the remembered
// derivations of other targets whose sides z_ now holds add their targets,
// each by a step that refers to it (the trace keeps those that lead to a),
// and it returns whether one of those has a rule to a. Asked for the left
// side and for what steps gain (the closure's gains come many at a time, and
// a side that they complete is found by the step after, when one of its names
// is gained, or not at all: the derivation is then only longer).
bool deriver::by_earlier(attr_id a, std::span<const attr_id> names) {
  if (watch_filter_.empty()) return false;  // nothing remembered
  auto holds_side = [&](std::span<const attr_id> side) {
    return std::all_of(side.begin(), side.end(),
                       [&](attr_id y) { return z_.contains(y); });
  };
  // Whether a reference to remembered derivation k, from side to b, ends
  // the growth.
  auto refer = [&](std::uint32_t k, std::span<const attr_id> side, attr_id b) {
    add_record(no_schema, side, std::span(&b, 1));
    records_.back().as_for = remembered_[k];
    records_.back().referred = remembered_size_[k];
    z_.insert(b);
    origin_[b] = static_cast<std::uint32_t>(records_.size() - 1);
    return b == a || by_a_rule_to(a, b);
  };
  for (const bool any_target : {false, true}) {
    for (attr_id x : names) {
      const std::uint64_t key = watch_key(x, any_target ? no_id : a);
      if (!maybe_watched(key)) continue;
      const auto it = watched_.find(key);
      if (it == watched_.end()) continue;
      int read = 0;
      for (std::uint32_t w = it->second; w != no_id && read < sides_read;
           w = watches_[w].next, ++read) {
        const std::uint32_t k = watches_[w].remembered;
        const attr_id b = remembered_rhs_[k];
        const std::span<const attr_id> side = remembered_sides_[k];
        // (A copy of the dependency in its own word, on its line, is
        // derived again: a reference to it would read as one to itself. A
        // copy on a line of its own refers to the one above.)
        if (z_.contains(b) || (b == a && same_word(k)) || !holds_side(side)) {
          continue;
        }
        if (refer(k, side, b)) return true;
      }
    }
  }
  return false;
}

void deriver::add_record(schema_id schema, std::span<const attr_id> inputs,
                         std::span<const attr_id> gained) {
  ++records_made_;
  records_.push_back({schema, static_cast<std::uint32_t>(items_.size()),
                      static_cast<std::uint32_t>(inputs.size()),
                      static_cast<std::uint32_t>(gained.size())});
  // (One name at a time: most records are a rule's firing, of a name or
  // two, where a range insert costs several times the copy.)
  for (attr_id x : inputs) items_.push_back(x);
  for (attr_id x : gained) items_.push_back(x);
}

// The last record is one rule that fired: lhs -> a.
void deriver::add_firing(attr_id a, std::span<const attr_id> lhs) {
  record& x = records_.back();
  x.firings_begin = static_cast<std::uint32_t>(firings_.size());
  x.firings = 1;
  firings_.push_back(firing_of(a, lhs));
}

void deriver::queue(schema_id r, std::vector<schema_id>& into) {
  if (queued_[index_of(r)] != 0) return;
  queued_[index_of(r)] = 1;
  into.push_back(r);
}

// a has joined z_: queues its sub-schemas, or sets it aside when it is in
// many (they wait until nothing else is left).
void deriver::joined(attr_id a) {
  const std::span<const schema_id> holders = schemas_.schemas_of(a);
  if (holders.size() > tuned().popular_in_schemas) {
    heavy_.push_back(a);
    return;
  }
  for (schema_id r : holders) queue(r, queue_);
}

// When x has a rule inside a sub-schema to a (and a is not reached yet),
// records that rule as the step that gains a; returns whether it did.
bool deriver::by_a_rule_to(attr_id a, attr_id x) {
  if (!into_target_.contains(x) || !z_.insert(a)) return false;
  add_record(no_schema, std::span(&x, 1), std::span(&a, 1));
  add_firing(a, std::span(&x, 1));
  origin_[a] = static_cast<std::uint32_t>(records_.size() - 1);
  return true;
}

// The next sub-schema to step. Those of the set-aside attributes come once
// the closure is complete, or as the closure runs on, one for each entry it
// visited (a long closure must not keep them waiting for ever, nor they
// take over from the closure). The sub-schemas of what joined z_ are queued
// only here, when the closure did not reach the target by itself.
bool deriver::next_step(schema_id& r, bool closed) {
  while (joined_ < z_.size()) joined(z_.members()[joined_++]);
  const std::uint64_t visited = direct_.index.steps();
  heavy_credit_ += visited - visited_before_;
  visited_before_ = visited;
  while (urgent_.empty() && next_ == queue_.size() &&
         next_heavy_ < heavy_.size() && (closed || heavy_credit_ > 0)) {
    const std::span<const schema_id> holders =
        schemas_.schemas_of(heavy_[next_heavy_]);
    heavy_credit_ -= std::min<std::uint64_t>(heavy_credit_, holders.size());
    for (schema_id h : holders) queue(h, queue_);
    ++next_heavy_;
  }
  if (!urgent_.empty()) {
    r = urgent_.back();
    urgent_.pop_back();
  } else if (next_ < queue_.size()) {
    r = queue_[next_++];
  } else {
    return false;
  }
  queued_[index_of(r)] = 0;
  return true;
}

// Grows z_ from lhs until it holds a: the closure under the rules that hold
// inside a sub-schema (each firing a step of its own) takes turns with the
// steps of the sub-schemas whose part grew. Every gain is recorded with
// what it needed.
bool deriver::grow(std::span<const attr_id> lhs, attr_id a) {
  z_.clear();
  records_.clear();
  items_.clear();
  firings_.clear();
  heavy_.clear();
  next_ = next_heavy_ = joined_ = 0;
  heavy_credit_ = 0;
  visited_before_ = direct_.index.steps();
  growing_from_ = lhs;
  // The names with a rule inside a sub-schema to a alone: once one is
  // reached, so is a, without walking the lists of the names before it (a
  // key's rules to every name). Asked only when they are few.
  into_target_.clear();
  const std::span<const side_id> into_a = direct_.by_rhs[a];
  if (into_a.size() <= tuned().cheap_leaf) {
    for (side_id s : into_a) {
      const std::span<const attr_id> from = in_.left_sides[s];
      if (from.size() == 1) into_target_.insert(from[0]);
    }
  }
  // Whether x, just reached, ends the growth.
  auto gain = [&](attr_id x) {
    origin_[x] = static_cast<std::uint32_t>(records_.size() - 1);
    return x == a || by_a_rule_to(a, x);
  };
  for (attr_id x : lhs) {
    z_.insert(x);
    origin_[x] = no_id;
  }
  for (attr_id x : lhs) {
    if (by_a_rule_to(a, x)) return true;
  }
  auto found = [&](attr_id x, std::span<const attr_id> inputs) {
    add_record(no_schema, inputs, std::span(&x, 1));
    add_firing(x, inputs);
    return gain(x);
  };
  // The few rules that can derive a, when they do from lhs: asked at once
  // when lhs has a name with many rules of it alone (a key's to every name
  // of its sub-schemas, which a closure adds one by one before what leads
  // to a), else once a closure has added many names.
  bool cone_asked = false;
  auto by_cone = [&]() {
    cone_asked = true;
    if (!cone_.close(in_.left_sides, direct_.by_rhs, std::span(&a, 1),
                     tuned().cone, z_)) {
      return false;
    }
    const auto fired = cone_.fired();
    if (std::none_of(fired.begin(), fired.end(),
                     [&](const auto& f) { return f.second == a; })) {
      return false;
    }
    for (const auto& [side, x] : fired) {
      if (z_.insert(x) && found(x, in_.left_sides[side])) return true;
    }
    return false;
  };
  if (std::any_of(lhs.begin(), lhs.end(),
                  [&](attr_id x) {
                    return direct_.index.more_unit_rules(
                        x, tuned().popular_on_left);
                  }) &&
      by_cone()) {
    return true;
  }
  closure_index::run closure(direct_.index, z_, found);
  if (closure.stopped() || by_earlier(a, lhs)) return true;
  // The last step gains a in a sub-schema that holds it: when they are
  // few, each is tried first with a short closure of its part.
  const std::span<const schema_id> homes = schemas_.schemas_of(a);
  if (homes.size() <= tuned().popular_in_schemas) {
    for (schema_id r : homes) {
      if (try_step(r, a, tuned().short_closure)) return true;
    }
  }
  for (const auto& [x, r] : from_nothing_) {
    if (!z_.insert(x)) continue;
    add_record(r, {}, std::span(&x, 1));
    if (gain(x)) return true;
  }
  // The closure and the steps take turns, as in a growth, so that a step
  // that reaches a is not put off behind a long closure.
  const std::uint64_t closure_began = direct_.index.steps();
  for (;;) {
    const bool closing = closure.advance(tuned().short_closure, found);
    if (closure.stopped()) return true;
    // A long closure (a name with many rules on the way): the cone, when it
    // derives a from what z_ holds, gives the rest of the derivation, in the
    // order its rules fire.
    if (closing && !cone_asked &&
        direct_.index.steps() - closure_began >= tuned().cone_after &&
        by_cone()) {
      return true;
    }
    schema_id r{};
    if (!next_step(r, !closing)) {
      if (closing) continue;
      return false;
    }
    if (try_step(r, a, 0)) return true;
  }
}

// Steps r, its closure bounded by budget entries (0: none), and records
// what it gains; returns whether a is reached. A step cut short by the
// budget gains nothing now (its closure goes on in a later step).
bool deriver::try_step(schema_id r, attr_id a, std::size_t budget) {
  const std::size_t open = stepper_.begin_step(r, z_, part_);
  // A short try with nothing of Z in r would only close the empty set.
  if (open > 0 && ((budget > 0 && part_.empty()) ||
                   !stepper_.close_part(nullptr, budget))) {
    stepper_.forget_closure();
    return false;
  }
  if (!stepper_.end_step(gained_)) return false;
  add_record(r, part_, gained_);
  record_firings();
  const auto record = static_cast<std::uint32_t>(records_.size() - 1);
  bool reached = false;
  for (attr_id x : gained_) {
    if (!z_.insert(x)) continue;
    origin_[x] = record;
    reached = reached || x == a;
    // What a step gained, the closure cannot find: its sub-schemas next.
    const std::span<const schema_id> holders = schemas_.schemas_of(x);
    if (holders.size() > tuned().popular_in_schemas) continue;
    for (schema_id h : holders) queue(h, urgent_);
  }
  // A name gained that has a rule to a: that rule is the next step; else
  // one that completes the side of a derivation of a written before.
  for (attr_id x : gained_) {
    if (reached) break;
    reached = by_a_rule_to(a, x);
  }
  return reached || by_earlier(a, gained_);
}

// Keeps the records that lead to a, walking back from it, and replays them
// from lhs: a kept step's part is then what it was in the growth, since
// every attribute of that part was needed and so is there.
void deriver::trace(std::span<const attr_id> lhs, attr_id a,
                    std::vector<derivation_step>& steps) {
  id_set& needed = needed_;
  needed.clear();
  needed.insert(a);
  keep_.assign(records_.size(), 0);
  std::size_t kept = 0;
  auto leads_to_a = [&](std::size_t r, attr_id g) {
    return needed.contains(g) && origin_[g] == r;
  };
  for (std::size_t r = records_.size(); r-- > 0;) {
    const std::span<const attr_id> gained = gains(records_[r]);
    if (std::none_of(gained.begin(), gained.end(),
                     [&](attr_id g) { return leads_to_a(r, g); })) {
      continue;
    }
    keep_[r] = 1;
    ++kept;
    for (attr_id i : inputs(records_[r])) needed.insert(i);
  }
  // (A doubled array would hold up to twice the room a long derivation
  // needs, and its old copy beside it while it grows.)
  steps.reserve(kept);
  id_set& z = replayed_;
  z.clear();
  for (attr_id x : lhs) z.insert(x);
  referred_size_ = 0;
  for (std::size_t r = 0; r < records_.size(); ++r) {
    if (keep_[r] == 0) continue;
    const record& x = records_[r];
    const std::span<const attr_id> gained = gains(x);
    derivation_step step;
    if (!spare_steps_.empty()) {
      step = std::move(spare_steps_.back());
      spare_steps_.pop_back();
    }
    if (x.as_for != no_id) {
      const std::span<const attr_id> side = inputs(x);
      step.schema = schema_id{};
      step.part.assign(side.begin(), side.end());
      step.gained.assign(gained.begin(), gained.end());
      step.as_for = x.as_for;
      steps.push_back(std::move(step));
      referred_size_ += x.referred;
      for (attr_id g : gained) z.insert(g);
      continue;
    }
    // A rule that holds inside a sub-schema is shown in the first one.
    step.schema =
        x.schema != no_schema ? x.schema : home_of(inputs(x), gained.front());
    step.as_for = no_id;
    const schema_id home = step.schema;
    for (attr_id m : in_.schema(home)) {
      if (z.contains(m)) step.part.push_back(m);
    }
    for (attr_id g : gained) {
      if (leads_to_a(r, g)) step.gained.push_back(g);
    }
    for (attr_id g : step.gained) z.insert(g);
    name_dependencies(x, step);
    steps.push_back(std::move(step));
  }
}

schema_id deriver::home_of(std::span<const attr_id> lhs, attr_id a) {
  if (lhs.size() > home::names) return *schemas_.first_holding(lhs, a);
  std::uint64_t h = a;
  for (attr_id x : lhs) h = (h ^ x) * 0x9E3779B97F4A7C15ull;
  home& e = homes_[(h >> 40) % homes_.size()];
  if (e.rhs != a || e.size != lhs.size() ||
      !std::equal(lhs.begin(), lhs.end(), e.lhs.begin())) {
    e.rhs = a;
    e.size = static_cast<std::uint32_t>(lhs.size());
    std::copy(lhs.begin(), lhs.end(), e.lhs.begin());
    e.schema = *schemas_.first_holding(lhs, a);
  }
  return e.schema;
}

// Walks back from what the step gained through the origins of its closure
// to the part, depth first, so that each rule comes after those that give
// its left side.
void deriver::record_firings() {
  record& x = records_.back();
  x.firings_begin = static_cast<std::uint32_t>(firings_.size());
  explained_.clear();
  for (attr_id a : part_) explained_.insert(a);
  stack_.clear();
  for (attr_id g : gained_) stack_.emplace_back(g, false);
  while (!stack_.empty()) {
    const auto [a, expanded] = stack_.back();
    if (explained_.contains(a)) {
      stack_.pop_back();
      continue;
    }
    const stepper::origin o = stepper_.origin_of(a);
    if (o.by_units) {
      stack_.pop_back();
      unit_path_to(a);
      continue;
    }
    if (!expanded) {
      stack_.back().second = true;
      for (attr_id y : o.lhs)
        if (!explained_.contains(y)) stack_.emplace_back(y, false);
      continue;
    }
    stack_.pop_back();
    firings_.push_back(firing_of(a, o.lhs));
    explained_.insert(a);
  }
  x.firings = static_cast<std::uint32_t>(firings_.size()) - x.firings_begin;
}

void deriver::unit_path_to(attr_id x) {
  bfs_.clear();
  next_of_.clear();
  bfs_.insert(x);
  for (std::size_t i = 0; i < bfs_.size(); ++i) {
    const attr_id y = bfs_.members()[i];
    for (const unit_rule& u : unit_in_[y]) {
      const attr_id p = u.lhs;
      if (bfs_.contains(p)) continue;
      next_of_.get(p) = y;
      if (explained_.contains(p)) {
        for (attr_id a = p; a != x;) {
          const attr_id next = next_of_.value_or(a, x);
          firings_.push_back({next, nullptr, 1, a});
          explained_.insert(next);
          a = next;
        }
        return;
      }
      bfs_.insert(p);
    }
  }
  throw std::logic_error("a name of a component is not reached by units");
}

// (explained_ and bfs_ serve as scratch: the growth is over.)
void deriver::name_dependencies(const record& x, derivation_step& step) {
  std::vector<firing>& traced = traced_;
  traced.clear();
  std::span<const firing> fired;
  if (x.firings_begin != no_id) {
    fired = {firings_.data() + x.firings_begin, x.firings};
  } else {
    // None recorded: the part is closed again, in order.
    explained_.clear();
    for (attr_id g : step.gained) explained_.insert(g);
    stepper_.trace(step.part, explained_, bfs_,
                   [&](attr_id a, std::span<const attr_id> lhs) {
                     traced.push_back(firing_of(a, lhs));
                   });
    fired = traced;
  }
  // Those firings that lead to what is kept of the step's gains.
  explained_.clear();
  for (attr_id g : step.gained) explained_.insert(g);
  for (std::size_t k = fired.size(); k-- > 0;) {
    if (!explained_.contains(fired[k].a)) continue;
    step.by.push_back(dependency_of(fired[k]));
    for (attr_id y : fired[k].lhs()) explained_.insert(y);
  }
  std::reverse(step.by.begin(), step.by.end());
}

// The first dependency with side s and right attribute a, or no_id. The
// dependencies of a side are consecutive, and sides come in order.
dep_id deriver::first_dependency(side_id s, attr_id a) const {
  const dep_id end = in_.first_dep_of_side(s + 1);
  for (dep_id d = in_.first_dep_of_side(s); d < end; ++d) {
    if (in_.dep_rhs[d] == a) return d;
  }
  return no_id;
}

buckets<deriver::unit_rule> deriver::index_unit_rules(
    const std::vector<rule>& rules) const {
  // Each rule's side first, then its first dependency.
  buckets<unit_rule> by_rhs =
      make_buckets<unit_rule>(in_.attribute_count, [&](auto&& emit) {
        for (const rule& r : rules) {
          const std::span<const attr_id> lhs = in_.left_sides[r.lhs];
          if (lhs.size() == 1) emit(r.rhs, unit_rule{lhs[0], r.lhs});
        }
      });
  std::uint32_t kept = 0;
  for (std::size_t a = 0; a < by_rhs.keys(); ++a) {
    const auto from = by_rhs.items.begin() + by_rhs.begin[a];
    const auto to = by_rhs.items.begin() + by_rhs.begin[a + 1];
    for (auto u = from; u != to; ++u) {
      u->dep = first_dependency(u->dep, static_cast<attr_id>(a));
    }
    std::sort(from, to, [](const unit_rule& x, const unit_rule& y) {
      return x.lhs != y.lhs ? x.lhs < y.lhs : x.dep < y.dep;
    });
    by_rhs.begin[a] = kept;
    for (auto u = from; u != to; ++u) {
      if (u == from || u->lhs != (u - 1)->lhs) by_rhs.items[kept++] = *u;
    }
  }
  by_rhs.begin.back() = kept;
  by_rhs.items.resize(kept);
  by_rhs.items.shrink_to_fit();
  return by_rhs;
}

std::vector<std::pair<attr_id, dep_id>> deriver::rules_from_nothing(
    const std::vector<rule>& rules) const {
  std::vector<std::pair<attr_id, dep_id>> out;
  for (const rule& r : rules) {
    if (in_.left_sides[r.lhs].empty()) {
      out.emplace_back(r.rhs, first_dependency(r.lhs, r.rhs));
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end(),
                        [](const auto& x, const auto& y) {
                          return x.first == y.first;
                        }),
            out.end());
  return out;
}

dep_id deriver::dependency_of(const firing& f) {
  dep_id d = no_id;
  if (f.size > 1) {
    // A rule of two names or more fired from its own side's list.
    d = first_dependency(static_cast<side_id>(in_.left_sides.list_at(f.data)),
                         f.a);
  } else {
    // A rule of one name (or none) is told by that name, which sides of
    // other words may share.
    if (f.size == 1) {
      const std::span<const unit_rule> to_a = unit_in_[f.a];
      const auto it = std::partition_point(
          to_a.begin(), to_a.end(),
          [&](const unit_rule& u) { return u.lhs < f.single; });
      if (it != to_a.end() && it->lhs == f.single) d = it->dep;
    } else {
      const auto it = std::partition_point(
          from_nothing_deps_.begin(), from_nothing_deps_.end(),
          [&](const auto& x) { return x.first < f.a; });
      if (it != from_nothing_deps_.end() && it->first == f.a) d = it->second;
    }
  }
  if (d == no_id) throw std::logic_error("a step's rule is no closure rule");
  return d;
}

}  // namespace fdpreserve
