#include "normal_form.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <numeric>
#include <optional>
#include <unordered_set>

#include "buckets.h"
#include "hash.h"
#include "id_set.h"
#include "readers.h"

namespace fdpreserve {

namespace {

// Thrown when the work of a phase goes past its allowance.
struct past_bound {};

// The work of the closures: rule entries visited and names put in.
class work_meter {
 public:
  // The next phase may do allowance more, within what the run has left;
  // false when it has nothing left.
  bool allow(std::uint64_t allowance) {
    if (spent_ >= normal_form_run_budget) return false;
    limit_ = spent_ + std::min(allowance, normal_form_run_budget - spent_);
    return true;
  }
  void add(std::uint64_t n) {
    spent_ += n;
    if (spent_ > limit_) throw past_bound{};
  }
  std::uint64_t spent() const { return spent_; }

 private:
  std::uint64_t spent_ = 0;
  std::uint64_t limit_ = ~std::uint64_t{0};
};

// What a closure of counted_closure keeps per name: the names reached, the
// rule that added each and when. Closures of one analyser take turns (each
// reads its result before another runs), so they share one.
struct closure_scratch {
  explicit closure_scratch(std::size_t names)
      : z(names), seen(names), origin(names, no_id), order(names, 0) {}
  id_set z, seen;
  std::vector<std::uint32_t> origin, order;
};

// Rules lhs -> rhs closed over by counting down each left side, any of them
// switched off, the rule that added each name kept: the cover's reductions
// need closures without one rule, and derivations the rules that fired.
// A closure's result holds until a closure on the same scratch runs.
class counted_closure {
 public:
  counted_closure(work_meter& meter, closure_scratch& scratch,
                  std::vector<std::uint32_t> lhs_begin,
                  std::vector<attr_id> lhs_items, std::vector<attr_id> rhs)
      : meter_(meter),
        lhs_begin_(std::move(lhs_begin)),
        lhs_items_(std::move(lhs_items)),
        rhs_(std::move(rhs)),
        off_(rhs_.size(), 0),
        missing_(rhs_.size()),
        z_(scratch.z),
        seen_(scratch.seen),
        origin_(scratch.origin),
        order_(scratch.order) {
    const std::size_t names = origin_.size();
    for (std::uint32_t r = 0; r < rhs_.size(); ++r) {
      missing_[r] = size(r);
      if (size(r) == 0) empty_.push_back(r);
    }
    sides_of_ = make_buckets<std::uint32_t>(names, [&](auto emit) {
      for (std::uint32_t r = 0; r < rhs_.size(); ++r)
        for (attr_id a : lhs(r)) emit(a, r);
    });
  }

  std::size_t rules() const { return rhs_.size(); }
  std::span<const attr_id> lhs(std::uint32_t r) const {
    return {lhs_items_.data() + lhs_begin_[r],
            lhs_items_.data() + lhs_begin_[r + 1]};
  }
  attr_id rhs(std::uint32_t r) const { return rhs_[r]; }
  void switch_off(std::uint32_t r, bool off) { off_[r] = off ? 1 : 0; }
  bool off(std::uint32_t r) const { return off_[r] != 0; }

  // Closes start under the rules that are on, stopping once target (no_id:
  // none) is in. Returns whether target is; z() holds the names reached.
  // Throws past_bound when the meter runs out.
  bool close(std::span<const attr_id> start, attr_id target = no_id) {
    reset();
    meter_.add(start.size() + 1);
    for (attr_id a : start) add(a, no_id);
    if (target != no_id && z_.contains(target)) return true;
    for (std::uint32_t r : empty_) {
      if (fire(r, target)) return true;
    }
    for (std::size_t next = 0; next < z_.size(); ++next) {
      const std::span<const std::uint32_t> sides =
          sides_of_[z_.members()[next]];
      meter_.add(sides.size());
      for (std::uint32_t r : sides) {
        if (off_[r] != 0) continue;
        if (missing_[r] == size(r)) touched_.push_back(r);
        if (--missing_[r] == 0 && fire(r, target)) return true;
      }
    }
    return false;
  }
  const id_set& z() const { return z_; }
  // Whether the last closure reached every name.
  bool everything() const { return z_.size() == origin_.size(); }

  // The rules that the last closure fired to reach a, in firing order.
  std::vector<std::uint32_t> fired_for(attr_id a) {
    std::vector<std::uint32_t> out;
    std::vector<attr_id> todo{a};
    seen_.clear();
    seen_.insert(a);
    while (!todo.empty()) {
      const attr_id b = todo.back();
      todo.pop_back();
      const std::uint32_t r = origin_[b];
      if (r == no_id) continue;
      out.push_back(r);
      for (attr_id x : lhs(r)) {
        if (seen_.insert(x)) todo.push_back(x);
      }
    }
    // A rule fires after those that added its left side.
    std::sort(out.begin(), out.end(), [&](std::uint32_t x, std::uint32_t y) {
      return order_[rhs_[x]] < order_[rhs_[y]];
    });
    return out;
  }

 private:
  std::uint32_t size(std::uint32_t r) const {
    return lhs_begin_[r + 1] - lhs_begin_[r];
  }
  void reset() {
    for (std::uint32_t r : touched_) missing_[r] = size(r);
    touched_.clear();
    for (attr_id a : z_.members()) origin_[a] = no_id;
    z_.clear();
  }
  void add(attr_id a, std::uint32_t by) {
    if (!z_.insert(a)) return;
    origin_[a] = by;
    order_[a] = static_cast<std::uint32_t>(z_.size());
  }
  bool fire(std::uint32_t r, attr_id target) {
    if (off_[r] != 0) return false;
    add(rhs_[r], r);
    return rhs_[r] == target;
  }

  work_meter& meter_;
  std::vector<std::uint32_t> lhs_begin_;
  std::vector<attr_id> lhs_items_;
  std::vector<attr_id> rhs_;
  std::vector<char> off_;
  std::vector<std::uint32_t> missing_, touched_, empty_;
  buckets<std::uint32_t> sides_of_;
  id_set &z_, &seen_;
  std::vector<std::uint32_t>&origin_, &order_;
};

// The lowest bit of m, and m without it.
std::uint32_t low_bit(std::uint32_t m) { return m & (~m + 1); }

// Sets of bits in the order the schema lists: smaller first, then the one
// whose first name differing from the other's comes first.
bool listed_before(std::uint32_t x, std::uint32_t y) {
  const int px = std::popcount(x), py = std::popcount(y);
  if (px != py) return px < py;
  const std::uint32_t d = x ^ y;
  return d != 0 && (x & low_bit(d)) != 0;
}

struct candidate {
  std::uint32_t lhs;
  std::uint32_t rhs;  // one bit
};

bool candidate_before(const candidate& x, const candidate& y) {
  if (x.lhs != y.lhs) return listed_before(x.lhs, y.lhs);
  return x.rhs < y.rhs;
}

// Whether the rules of rules other than skip (those with alive set) take x
// to a superset of want.
bool bits_derive(std::span<const candidate> rules,
                 const std::vector<char>& alive, std::size_t skip,
                 std::uint32_t x, std::uint32_t want) {
  for (bool grew = true; grew && (x & want) != want;) {
    grew = false;
    for (std::size_t j = 0; j < rules.size(); ++j) {
      if (j == skip || alive[j] == 0 || (x & rules[j].rhs) != 0) continue;
      if ((rules[j].lhs & ~x) == 0) {
        x |= rules[j].rhs;
        grew = true;
      }
    }
  }
  return (x & want) == want;
}

}  // namespace

struct normal_form_analyser::impl {
  impl(const interned_input& in, std::span<const rule> rules, bool derivations)
      : in(in),
        derivations(derivations),
        deps(first_dependencies(in, rules)),
        scratch(in.attribute_count),
        all(make_closure(meter, scratch, in, rules)),
        bit(in.attribute_count, 0xFF) {}

  static counted_closure make_closure(work_meter& meter,
                                      closure_scratch& scratch,
                                      const interned_input& in,
                                      std::span<const rule> rules) {
    std::vector<std::uint32_t> begin{0};
    std::vector<attr_id> items, rhs;
    for (const rule& r : rules) {
      const std::span<const attr_id> lhs = in.left_sides[r.lhs];
      items.insert(items.end(), lhs.begin(), lhs.end());
      begin.push_back(static_cast<std::uint32_t>(items.size()));
      rhs.push_back(r.rhs);
    }
    return counted_closure(meter, scratch, std::move(begin), std::move(items),
                           std::move(rhs));
  }

  // Drops from lhs each name without which rules still derive a: every name
  // kept is needed.
  void reduce_for(counted_closure& rules, std::vector<attr_id>& lhs,
                  attr_id a) {
    for (std::size_t i = 0; i < lhs.size();) {
      start.assign(lhs.begin(), lhs.end());
      start.erase(start.begin() + static_cast<std::ptrdiff_t>(i));
      if (rules.close(start, a)) {
        lhs.erase(lhs.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
  }

  // The dependencies of the input that take lhs to a, in firing order.
  std::vector<dep_id> derivation(std::span<const attr_id> lhs, attr_id a) {
    std::vector<dep_id> by;
    if (!derivations) return by;
    all.close(lhs, a);
    for (std::uint32_t r : all.fired_for(a)) by.push_back(deps[r]);
    return by;
  }

  held_dependency held(std::span<const attr_id> names, std::uint32_t lhs,
                       std::uint32_t rhs) {
    held_dependency d;
    d.lhs = named(names, lhs);
    d.rhs = names[std::countr_zero(rhs)];
    d.by = derivation(d.lhs, d.rhs);
    return d;
  }

  std::vector<attr_id> named(std::span<const attr_id> names, std::uint32_t m) {
    std::vector<attr_id> out;
    for (; m != 0; m &= m - 1) out.push_back(names[std::countr_zero(m)]);
    return out;
  }

  // The closure of the names of m, as bits of names (bit[] set for them).
  std::uint32_t closure_bits(std::span<const attr_id> names, std::uint32_t m) {
    start.clear();
    for (; m != 0; m &= m - 1) start.push_back(names[std::countr_zero(m)]);
    all.close(start);
    std::uint32_t out = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (all.z().contains(names[i])) out |= std::uint32_t{1} << i;
    }
    return out;
  }

  schema_normal_form schema(std::span<const attr_id> names,
                            std::size_t left_out);
  // The work of schema(), which throws past_bound.
  void analyse_schema(std::span<const attr_id> names, std::size_t left_out,
                      schema_normal_form& out);
  schema_normal_form relation(std::span<const attr_id> names,
                              std::size_t left_out);

  const interned_input& in;
  const bool derivations;
  const std::vector<dep_id> deps;  // per rule
  work_meter meter;
  closure_scratch scratch;  // of all, and of the relation's cover
  counted_closure all;
  std::vector<std::uint8_t> bit;      // per name: its bit in the schema
  std::vector<std::uint32_t> closed;  // per subset: its closure's bits
  std::vector<attr_id> start;
};

schema_normal_form normal_form_analyser::impl::schema(
    std::span<const attr_id> names, std::size_t left_out) {
  schema_normal_form out;
  out.names = names.size();
  out.left_out = left_out;
  const bool too_many = names.size() > max_projected_names;
  // Past the bound only a schema in which nothing follows is answered, by
  // a closure per name, each of them all: not tried where that alone
  // would go past the budget.
  if (too_many &&
      static_cast<double>(names.size()) * static_cast<double>(names.size()) >
          static_cast<double>(normal_form_budget)) {
    out.how = schema_normal_form::outcome::too_many_names;
    return out;
  }
  if (!meter.allow(normal_form_budget)) {
    out.how = schema_normal_form::outcome::run_past_budget;
    return out;
  }
  try {
    analyse_schema(names, left_out, out);
  } catch (const past_bound&) {
    out = schema_normal_form{};
    out.names = names.size();
    out.left_out = left_out;
    out.how = too_many ? schema_normal_form::outcome::too_many_names
              : meter.spent() >= normal_form_run_budget
                  ? schema_normal_form::outcome::run_past_budget
                  : schema_normal_form::outcome::past_budget;
  }
  return out;
}

void normal_form_analyser::impl::analyse_schema(std::span<const attr_id> names,
                                                std::size_t left_out,
                                                schema_normal_form& out) {
  // No name follows from the others: nothing but the trivial holds.
  bool some = false;
  for (std::size_t i = 0; i < names.size() && !some; ++i) {
    start.assign(names.begin(), names.end());
    start.erase(start.begin() + static_cast<std::ptrdiff_t>(i));
    some = all.close(start, names[i]);
  }
  if (!some) {
    out.keys.emplace_back(names.begin(), names.end());
    out.key_count = 1;
    out.prime.assign(names.begin(), names.end());
    return;
  }
  if (names.size() > max_projected_names) {
    out.how = schema_normal_form::outcome::too_many_names;
    return;
  }
  const std::size_t n = names.size();
  const std::uint32_t full = (std::uint32_t{1} << n) - 1;
  closed.assign(std::size_t{1} << n, 0);
  std::vector<std::uint32_t> free_sets;  // no name follows from the rest
  for (std::uint32_t m = 0;; ++m) {
    bool derived = false;
    for (std::uint32_t rest = m; rest != 0; rest &= rest - 1) {
      const std::uint32_t b = low_bit(rest);
      if ((closed[m ^ b] & b) != 0) {
        closed[m] = closed[m ^ b];
        derived = true;
        break;
      }
    }
    if (!derived) {
      closed[m] = closure_bits(names, m);
      free_sets.push_back(m);
    }
    if (m == full) break;
  }
  // Keys: the smallest sets that reach everything (none of a key follows
  // from the rest, so they are among the free sets).
  const bool no_left_out = left_out == 0;
  std::vector<std::uint32_t> keys;
  std::uint32_t prime = 0;
  for (std::uint32_t m : free_sets) {
    if (closed[m] != full) continue;
    bool minimal = true;
    for (std::uint32_t rest = m; rest != 0 && minimal; rest &= rest - 1)
      minimal = closed[m ^ low_bit(rest)] != full;
    if (minimal) {
      keys.push_back(m);
      prime |= m;
    }
  }
  std::sort(keys.begin(), keys.end(), listed_before);
  out.key_count = keys.size();
  for (std::size_t k = 0; k < keys.size() && k < max_listed_keys; ++k)
    out.keys.push_back(named(names, keys[k]));
  out.prime = named(names, prime);
  auto superkey = [&](std::uint32_t x) {
    return no_left_out && closed[x] == full;
  };
  // Every dependency with a reduced left side: X -> A with A in the
  // closure of X and of no smaller set. They cover the projection, and any
  // X -> A that holds has one of them inside.
  std::vector<candidate> candidates;
  bool cut = false;
  std::optional<candidate> breaks_bcnf, breaks_3nf, breaks_2nf;
  auto better = [](std::optional<candidate>& best, const candidate& c) {
    if (!best || candidate_before(c, *best)) best = c;
  };
  // What x derives and no smaller part of it does, among the names of mask.
  auto gained_only_by = [&](std::uint32_t x, std::uint32_t mask) {
    std::uint32_t gains = closed[x] & ~x & mask;
    for (std::uint32_t rest = x; rest != 0 && gains != 0; rest &= rest - 1)
      gains &= ~closed[x ^ low_bit(rest)];
    return gains;
  };
  for (std::uint32_t x : free_sets) {
    for (std::uint32_t gains = gained_only_by(x, full); gains != 0;
         gains &= gains - 1) {
      const candidate c{x, low_bit(gains)};
      if (candidates.size() < max_projected_candidates) {
        candidates.push_back(c);
      } else {
        cut = true;
      }
      if (superkey(x)) continue;
      better(breaks_bcnf, c);
      if ((c.rhs & prime) == 0) better(breaks_3nf, c);
    }
  }
  if (breaks_3nf) {
    // The sets inside a key, a key's subsets marked downwards.
    std::vector<char> in_key(std::size_t{1} << n, 0);
    for (std::uint32_t k : keys) in_key[k] = 1;
    for (std::uint32_t m = full;; --m) {
      if (in_key[m] != 0) {
        for (std::uint32_t rest = m; rest != 0; rest &= rest - 1)
          in_key[m ^ low_bit(rest)] = 1;
      }
      if (m == 0) break;
    }
    for (std::uint32_t x : free_sets) {
      if (in_key[x] == 0 || superkey(x)) continue;
      const std::uint32_t gains = gained_only_by(x, ~prime);
      if (gains != 0) better(breaks_2nf, {x, low_bit(gains)});
    }
  }
  auto witness = [&](normal_form form, const candidate& c) {
    nf_witness w;
    w.breaks = form;
    w.dep = held(names, c.lhs, c.rhs);
    w.closure = named(names, closed[c.lhs]);
    if (form == normal_form::second) {
      for (std::uint32_t k : keys) {
        if ((c.lhs & ~k) == 0) {
          w.key = named(names, k);
          break;
        }
      }
    }
    out.witnesses.push_back(std::move(w));
  };
  if (breaks_2nf) witness(normal_form::second, *breaks_2nf);
  if (breaks_3nf) witness(normal_form::third, *breaks_3nf);
  if (breaks_bcnf) witness(normal_form::boyce_codd, *breaks_bcnf);
  out.form = breaks_2nf    ? normal_form::first
             : breaks_3nf  ? normal_form::second
             : breaks_bcnf ? normal_form::third
                           : normal_form::boyce_codd;
  if (cut) {
    out.cover_listed = false;
    return;
  }
  // A minimal cover: the candidates, less each one the others derive, the
  // largest left sides tried first.
  std::sort(candidates.begin(), candidates.end(), candidate_before);
  std::vector<char> alive(candidates.size(), 1);
  for (std::size_t i = candidates.size(); i-- > 0;) {
    if (bits_derive(candidates, alive, i, candidates[i].lhs, candidates[i].rhs))
      alive[i] = 0;
  }
  out.cover.reserve(static_cast<std::size_t>(
      std::count(alive.begin(), alive.end(), char{1})));
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (alive[i] != 0)
      out.cover.push_back(held(names, candidates[i].lhs, candidates[i].rhs));
  }
}

schema_normal_form normal_form_analyser::impl::relation(
    std::span<const attr_id> names, std::size_t left_out) {
  schema_normal_form out;
  out.names = names.size();
  out.left_out = left_out;
  std::vector<std::uint32_t> rank(in.attribute_count, 0);
  for (std::uint32_t i = 0; i < names.size(); ++i) rank[names[i]] = i;
  auto in_order = [&](std::vector<attr_id>& set) {
    std::sort(set.begin(), set.end(),
              [&](attr_id x, attr_id y) { return rank[x] < rank[y]; });
  };
  // The cover: left sides reduced (a name goes when the rest still derives
  // the right attribute), equal rules once, then each rule that the others
  // derive dropped, the last first. The rules' sides are kept back to back:
  // on a relation of many rules these are its largest tables. When the
  // closure rules are such a list already (reduced, each once, in input
  // order) and no derivation is wanted, the closure of all rules serves as
  // the cover's, its dropped rules switched on again at the end.
  std::optional<counted_closure> built;
  counted_closure* cover = nullptr;
  struct switch_on_again {
    counted_closure* rules = nullptr;
    ~switch_on_again() {
      if (rules == nullptr) return;
      for (std::uint32_t r = 0; r < rules->rules(); ++r)
        rules->switch_off(r, false);
    }
  } restore;
  if (!meter.allow(normal_form_budget)) {
    out.how = schema_normal_form::outcome::run_past_budget;
    out.cover_listed = false;
    return out;
  }
  try {
    std::vector<attr_id> items, rhs;
    std::vector<std::uint32_t> begin{0};
    std::vector<dep_id> dep;
    std::vector<attr_id> lhs;
    for (std::uint32_t r = 0; r < all.rules(); ++r) {
      lhs.assign(all.lhs(r).begin(), all.lhs(r).end());
      const attr_id a = all.rhs(r);
      if (std::find(lhs.begin(), lhs.end(), a) != lhs.end()) continue;
      reduce_for(all, lhs, a);
      std::sort(lhs.begin(), lhs.end());
      items.insert(items.end(), lhs.begin(), lhs.end());
      begin.push_back(static_cast<std::uint32_t>(items.size()));
      rhs.push_back(a);
      dep.push_back(deps[r]);
    }
    auto side = [&](std::uint32_t r) {
      return std::span<const attr_id>(items.data() + begin[r],
                                      items.data() + begin[r + 1]);
    };
    // Equal rules once, the first by input order; kept in input order.
    std::vector<std::uint32_t> order(rhs.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t x, std::uint32_t y) {
                if (rhs[x] != rhs[y]) return rhs[x] < rhs[y];
                const auto sx = side(x), sy = side(y);
                if (!std::equal(sx.begin(), sx.end(), sy.begin(), sy.end()))
                  return std::lexicographical_compare(sx.begin(), sx.end(),
                                                      sy.begin(), sy.end());
                return dep[x] < dep[y];
              });
    auto same = [&](std::uint32_t x, std::uint32_t y) {
      const auto sx = side(x), sy = side(y);
      return rhs[x] == rhs[y] &&
             std::equal(sx.begin(), sx.end(), sy.begin(), sy.end());
    };
    order.erase(std::unique(order.begin(), order.end(), same), order.end());
    std::sort(
        order.begin(), order.end(),
        [&](std::uint32_t x, std::uint32_t y) { return dep[x] < dep[y]; });
    std::vector<std::uint32_t> kept_begin{0};
    std::vector<attr_id> kept_items, kept_rhs;
    kept_begin.reserve(order.size() + 1);
    kept_rhs.reserve(order.size());
    for (std::uint32_t r : order) {
      const auto s = side(r);
      kept_items.insert(kept_items.end(), s.begin(), s.end());
      kept_begin.push_back(static_cast<std::uint32_t>(kept_items.size()));
      kept_rhs.push_back(rhs[r]);
    }
    std::vector<attr_id>().swap(items);
    std::vector<attr_id>().swap(rhs);
    std::vector<std::uint32_t>().swap(begin);
    std::vector<dep_id>().swap(dep);
    std::vector<std::uint32_t>().swap(order);
    const bool as_all = [&] {
      if (derivations || kept_rhs.size() != all.rules()) return false;
      for (std::uint32_t r = 0; r < all.rules(); ++r) {
        const std::span<const attr_id> x = all.lhs(r);
        if (kept_rhs[r] != all.rhs(r) ||
            !std::equal(x.begin(), x.end(), kept_items.begin() + kept_begin[r],
                        kept_items.begin() + kept_begin[r + 1])) {
          return false;
        }
      }
      return true;
    }();
    if (as_all) {
      cover = &all;
      restore.rules = &all;
    } else {
      built.emplace(meter, scratch, std::move(kept_begin),
                    std::move(kept_items), std::move(kept_rhs));
      cover = &*built;
    }
    for (std::uint32_t r = static_cast<std::uint32_t>(cover->rules());
         r-- > 0;) {
      cover->switch_off(r, true);
      if (!cover->close(cover->lhs(r), cover->rhs(r)))
        cover->switch_off(r, false);
    }
    std::size_t kept = 0;
    for (std::uint32_t r = 0; r < cover->rules(); ++r)
      kept += cover->off(r) ? 0 : 1;
    out.cover.reserve(kept);
    for (std::uint32_t r = 0; r < cover->rules(); ++r) {
      if (cover->off(r)) continue;
      lhs.assign(cover->lhs(r).begin(), cover->lhs(r).end());
      in_order(lhs);
      out.cover.push_back(lhs, cover->rhs(r), derivation(lhs, cover->rhs(r)));
    }
  } catch (const past_bound&) {
    out.how = schema_normal_form::outcome::past_budget;
    out.cover.clear();
    out.cover_listed = false;
    return out;
  }
  // Keys, one from another: the first from the names on no right side, with
  // the first names its closure misses added, then reduced.
  std::vector<char> on_right(in.attribute_count, 0);
  for (std::uint32_t r = 0; r < cover->rules(); ++r) {
    if (!cover->off(r)) on_right[cover->rhs(r)] = 1;
  }
  auto reduce_key = [&](std::vector<attr_id> s) {
    for (std::size_t i = s.size(); i-- > 0;) {
      if (on_right[s[i]] == 0) continue;  // in every key
      start.assign(s.begin(), s.end());
      start.erase(start.begin() + static_cast<std::ptrdiff_t>(i));
      cover->close(start);
      if (cover->everything())
        s.erase(s.begin() + static_cast<std::ptrdiff_t>(i));
    }
    std::sort(s.begin(), s.end());
    return s;
  };
  std::vector<std::vector<attr_id>> keys;  // sorted by id
  try {
    if (!meter.allow(normal_form_budget)) throw past_bound{};
    std::vector<attr_id> first;
    for (attr_id a : names) {
      if (on_right[a] == 0) first.push_back(a);
    }
    cover->close(first);
    for (attr_id a : names) {
      if (cover->z().contains(a)) continue;
      first.push_back(a);
      cover->close(first);
    }
    keys.push_back(reduce_key(std::move(first)));
    for (std::size_t k = 0; k < keys.size(); ++k) {
      for (std::uint32_t r = 0; r < cover->rules(); ++r) {
        if (cover->off(r)) continue;
        const attr_id a = cover->rhs(r);
        if (!std::binary_search(keys[k].begin(), keys[k].end(), a)) continue;
        std::vector<attr_id> s = keys[k];
        s.erase(std::lower_bound(s.begin(), s.end(), a));
        for (attr_id x : cover->lhs(r)) {
          auto at = std::lower_bound(s.begin(), s.end(), x);
          if (at == s.end() || *at != x) s.insert(at, x);
        }
        bool known = false;
        for (const std::vector<attr_id>& key : keys) {
          meter.add(key.size());
          if (std::includes(s.begin(), s.end(), key.begin(), key.end())) {
            known = true;
            break;
          }
        }
        if (known) continue;
        if (keys.size() == max_listed_keys) throw past_bound{};
        keys.push_back(reduce_key(std::move(s)));
      }
    }
  } catch (const past_bound&) {
    out.keys_complete = false;
  }
  std::vector<char> prime(in.attribute_count, 0);
  for (std::vector<attr_id>& key : keys) {
    for (attr_id a : key) prime[a] = 1;
    in_order(key);
  }
  // Listed as a schema's are: smaller first, then by their first names.
  std::sort(keys.begin(), keys.end(),
            [&](const std::vector<attr_id>& x, const std::vector<attr_id>& y) {
              if (x.size() != y.size()) return x.size() < y.size();
              return std::lexicographical_compare(
                  x.begin(), x.end(), y.begin(), y.end(),
                  [&](attr_id a, attr_id b) { return rank[a] < rank[b]; });
            });
  out.key_count = keys.size();
  out.keys = std::move(keys);
  if (out.keys_complete) {
    for (attr_id a : names) {
      if (prime[a] != 0) out.prime.push_back(a);
    }
  }
  // The form: BCNF and 3NF on the cover, 2NF on the largest proper parts
  // of each key (a key less one name, or the key itself when names of no
  // dependency are in every key besides), which derive the most.
  try {
    if (!meter.allow(normal_form_budget)) throw past_bound{};
    auto closure_of = [&](std::span<const attr_id> x) {
      cover->close(x);
      std::vector<attr_id> z(cover->z().members().begin(),
                             cover->z().members().end());
      in_order(z);
      return z;
    };
    auto witness = [&](normal_form form, held_view d,
                       std::vector<attr_id> key) {
      nf_witness w;
      w.breaks = form;
      w.closure = closure_of(d.lhs);
      w.dep = {{d.lhs.begin(), d.lhs.end()}, d.rhs, {d.by.begin(), d.by.end()}};
      w.key = std::move(key);
      out.witnesses.push_back(std::move(w));
    };
    std::optional<held_view> bcnf, third;
    // A superkey holds every name on no right side, as every key does:
    // most left sides fail that without a closure.
    std::size_t must = 0;
    for (attr_id a : names) must += on_right[a] == 0 ? 1 : 0;
    // And a name that is a key alone makes one at once.
    std::vector<char> key_alone(in.attribute_count, 0);
    for (const std::vector<attr_id>& key : out.keys) {
      if (key.size() == 1) key_alone[key[0]] = 1;
    }
    auto superkey = [&](std::span<const attr_id> x) {
      if (left_out > 0) return false;
      std::size_t held = 0;
      for (attr_id a : x) {
        if (key_alone[a] != 0) return true;
        held += on_right[a] == 0 ? 1 : 0;
      }
      if (held < must) return false;
      cover->close(x);
      return cover->everything();
    };
    for (const held_view d : out.cover) {
      if (superkey(d.lhs)) continue;
      if (!bcnf) bcnf = d;
      if (!third && prime[d.rhs] == 0) third = d;
    }
    if (!bcnf) {
      out.form = normal_form::boyce_codd;
      return out;
    }
    if (!out.keys_complete) {
      out.how = schema_normal_form::outcome::not_decided;
      witness(normal_form::boyce_codd, *bcnf, {});
      return out;
    }
    std::optional<held_dependency> second;
    std::vector<attr_id> second_key;
    for (const std::vector<attr_id>& key : out.keys) {
      for (std::size_t i = 0; i <= key.size() && !second; ++i) {
        if (i == key.size() && left_out == 0) break;
        std::vector<attr_id> part = key;
        if (i < key.size())
          part.erase(part.begin() + static_cast<std::ptrdiff_t>(i));
        cover->close(part);
        attr_id gained = no_id;
        for (attr_id a : names) {
          if (prime[a] == 0 && cover->z().contains(a)) {
            gained = a;
            break;
          }
        }
        if (gained == no_id) continue;
        // Reduced, for a witness as small as the cover's.
        reduce_for(*cover, part, gained);
        second = held_dependency{part, gained, derivation(part, gained)};
        second_key = key;
      }
      if (second) break;
    }
    if (second) witness(normal_form::second, second->view(), second_key);
    if (third) witness(normal_form::third, *third, {});
    witness(normal_form::boyce_codd, *bcnf, {});
    out.form = second  ? normal_form::first
               : third ? normal_form::second
                       : normal_form::third;
  } catch (const past_bound&) {
    out.how = schema_normal_form::outcome::not_decided;
    out.witnesses.clear();
  }
  return out;
}

normal_form_analyser::normal_form_analyser(const interned_input& in,
                                           std::span<const rule> rules,
                                           bool derivations)
    : impl_(std::make_unique<impl>(in, rules, derivations)) {}

normal_form_analyser::~normal_form_analyser() = default;

schema_normal_form normal_form_analyser::schema(std::span<const attr_id> names,
                                                std::size_t left_out) {
  return impl_->schema(names, left_out);
}

schema_normal_form normal_form_analyser::relation(
    std::span<const attr_id> names, std::size_t left_out) {
  return impl_->relation(names, left_out);
}

std::uint64_t normal_form_analyser::work() const {
  return impl_->meter.spent();
}

normal_form_report analyse_normal_forms(std::string_view text,
                                        const interned_input& in,
                                        std::span<const std::string_view> names,
                                        const source_map& map,
                                        std::span<const rule> rules,
                                        bool derivations) {
  normal_form_report out;
  out.left_out = left_out_by_line(text, names);
  // The relation's: those of the lines, each once, in order (as
  // left_out_names gives them, without a second table of every name).
  std::unordered_set<std::string_view, name_hash> seen;
  for (const std::vector<std::string_view>& line : out.left_out) {
    for (std::string_view name : line) {
      if (seen.insert(name).second) out.relation_left_out.push_back(name);
    }
  }
  normal_form_analyser analyser(in, rules, derivations);
  auto by_rank = [&](std::vector<attr_id>& ids) {
    std::sort(ids.begin(), ids.end(),
              [&](attr_id x, attr_id y) { return map.rank(x) < map.rank(y); });
  };
  out.relation_names.resize(in.attribute_count);
  for (attr_id a = 0; a < in.attribute_count; ++a) out.relation_names[a] = a;
  by_rank(out.relation_names);
  out.relation =
      analyser.relation(out.relation_names, out.relation_left_out.size());
  for (std::size_t r = 0; r < in.schemas.size(); ++r) {
    std::vector<attr_id> ids(in.schemas[r].begin(), in.schemas[r].end());
    by_rank(ids);
    out.schemas.push_back(analyser.schema(ids, out.left_out[r].size()));
  }
  return out;
}

}  // namespace fdpreserve
