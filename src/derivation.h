// Derivations of preserved dependencies: steps through the sub-schemas that
// a reader can check one by one.
#ifndef FDPRESERVE_DERIVATION_H_
#define FDPRESERVE_DERIVATION_H_

#include <array>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "buckets.h"
#include "closure_index.h"
#include "cone.h"
#include "growth.h"
#include "id_set.h"
#include "interned_input.h"
#include "schema_index.h"
#include "stamps.h"

namespace fdpreserve {

// One step of a growth from a left side X: in sub-schema `schema`, `part` is
// the grown set Z's part inside it (Z & R, sorted), and `gained` attributes
// of R that are in the closure of that part under the dependency list and
// not in Z yet (sorted, not empty). Z then holds them too. `by`: the
// dependencies that, fired in this order from part, add gained (each one's
// left side is in part or added before it, and each leads to gained).
// A step that refers to an earlier derivation instead has as_for, that
// dependency: part is its left side (in Z), gained its right attribute, and
// schema and by are unused.
struct derivation_step {
  schema_id schema;
  std::vector<attr_id> part;
  std::vector<attr_id> gained;
  std::vector<dep_id> by;
  dep_id as_for = no_id;
};

// Finds derivations on one interned input. Not thread-safe: derive() uses
// scratch state of the object.
class deriver {
 public:
  // closure_rules: rules whose closure is the closure under in's whole
  // dependency list (analysis::closure_rules), taken (the object keeps
  // indexes of them, not the list). in must outlive the object.
  // When the first `inside` of them are known to lie inside a sub-schema and
  // the others in none (analysis::closure_inside), none is looked up.
  static constexpr std::size_t inside_unknown = static_cast<std::size_t>(-1);
  deriver(const interned_input& in, std::vector<rule> closure_rules,
          std::size_t inside = inside_unknown);

  // The first sub-schema that holds lhs and a, if any.
  std::optional<schema_id> holding(std::span<const attr_id> lhs,
                                   attr_id a) const {
    return schemas_.first_holding(lhs, a);
  }

  // Stores in steps a derivation of a from lhs (sorted, without a): steps
  // that keep only what leads to a, the last one gaining a. Returns false,
  // with steps empty, when growing lhs never reaches a (the dependency is
  // not preserved). Costs at most a growth of lhs: the closure under the
  // rules that hold inside a sub-schema (each firing a step) in turns with
  // the steps of the sub-schemas whose part grew. It looks where a is first
  // (a short try of each sub-schema that holds a, a name with a rule to a,
  // the sub-schemas of what a step gained), lets names in many sub-schemas
  // wait, and stops once a is reached.
  bool derive(std::span<const attr_id> lhs, attr_id a,
              std::vector<derivation_step>& steps);

  // From now on, a derivation passed to remember() whose steps and the
  // dependencies they name number `from` or more (counting those of the
  // derivations it refers to) may be referred to by later ones: a growth
  // that reaches its left side gains its right attribute in a step that says
  // so, instead of repeating it (and ends, when that is its target). Off
  // (no_refer) unless set. Forgets what was remembered before, so that a new
  // run of derivations refers only to its own.
  static constexpr std::uint64_t no_refer = ~std::uint64_t{0};
  void refer_from(std::uint64_t from);
  // Offers steps, just returned by derive() for dependency d, to later
  // derivations.
  void remember(dep_id d, std::span<const derivation_step> steps);

  // How much work the derivations so far have done (gains recorded, index
  // entries visited, sub-schema members scanned), for tests that count it.
  std::uint64_t work() const {
    return records_made_ + direct_.index.steps() + cone_.work() +
           stepper_.closure_entries() + stepper_.members_scanned();
  }

 private:
  // A gain of the growth: the sub-schema it was gained in (no_id for a rule
  // that holds inside one, whose home is looked up when it is kept), what
  // it needed from Z and what it gained, back to back in items_.
  struct record {
    schema_id schema;
    std::uint32_t begin;
    std::uint32_t inputs;
    std::uint32_t gains;
    // A step's firings in firings_ (no_id: none recorded), in an order in
    // which each one's left side comes before it.
    std::uint32_t firings_begin = no_id;
    std::uint32_t firings = 0;
    dep_id as_for = no_id;       // a step that refers to that derivation
    std::uint64_t referred = 0;  // that derivation's size
  };

  bool grow(std::span<const attr_id> lhs, attr_id a);
  // Records, for the step just recorded, the rules that take part_ to
  // gained_, from the origins its closure kept.
  void record_firings();
  // Adds the firings of unit rules from a name in explained_ to x, which
  // shares a component with one.
  void unit_path_to(attr_id x);
  // The dependencies of x's firings that lead to step.gained, into step.by
  // (a step of what the empty set derives, which has none recorded, closes
  // its part again).
  void name_dependencies(const record& x, derivation_step& step);
  struct firing;
  // The first dependency that is f's rule, one of the closure rules.
  dep_id dependency_of(const firing& f);
  void add_record(schema_id schema, std::span<const attr_id> inputs,
                  std::span<const attr_id> gained);
  void joined(attr_id a);
  void queue(schema_id r, std::vector<schema_id>& into);
  bool by_a_rule_to(attr_id a, attr_id x);
  bool next_step(schema_id& r, bool closed);
  bool try_step(schema_id r, attr_id a, std::size_t budget);
  bool by_earlier(attr_id a, std::span<const attr_id> names);
  // Whether remembered derivation k is of a dependency of the word whose
  // left side is growing (the deps of a word share their side's list).
  bool same_word(std::uint32_t k) const;
  void trace(std::span<const attr_id> lhs, attr_id a,
             std::vector<derivation_step>& steps);
  std::span<const attr_id> inputs(const record& x) const {
    return {items_.data() + x.begin, x.inputs};
  }
  std::span<const attr_id> gains(const record& x) const {
    return {items_.data() + x.begin + x.inputs, x.gains};
  }

  const interned_input& in_;
  schema_index schemas_;
  // The steps' closures, as in a growth: made first, from a copy of the
  // rules, while little else is held.
  stepper stepper_;
  // The rules that hold inside some sub-schema: indexed (each firing is one
  // step), and per name the names with a one-name rule of them to it.
  struct inside_rules {
    closure_index index;
    buckets<side_id> by_rhs;  // name -> the left sides of its rules
  };
  static inside_rules index_inside(const interned_input& in,
                                   const schema_index& schemas,
                                   const std::vector<rule>& rules,
                                   std::size_t inside);
  inside_rules direct_;
  id_set into_target_;  // in this growth: names with a rule to its target
  target_cone cone_;    // of the rules inside sub-schemas
  // What the empty set derives, with a sub-schema that holds it.
  std::vector<std::pair<attr_id, schema_id>> from_nothing_;
  id_set z_, needed_, replayed_;
  std::vector<std::uint32_t> origin_;  // per member of z_: its record
  std::vector<record> records_;
  std::vector<attr_id> items_;
  std::vector<attr_id> part_, gained_;  // of a step
  std::vector<char> queued_;            // per sub-schema
  std::vector<schema_id> queue_;
  std::vector<schema_id> urgent_;  // of what steps gained: stepped first
  std::size_t next_ = 0;           // in queue_
  std::size_t joined_ = 0;         // members of z_ whose sub-schemas are queued
  std::vector<attr_id> heavy_;     // in many sub-schemas, not queued yet
  std::size_t next_heavy_ = 0;     // in heavy_
  std::uint64_t heavy_credit_ = 0, visited_before_ = 0;  // next_step()'s
  std::vector<char> keep_;  // per record, in trace()
  // The first sub-schema that holds lhs -> a, a rule inside one: the same
  // rules come again and again in derivations, and each lookup reads the
  // sub-schemas of their names, far apart. The last ones asked for, by a
  // hash of the rule (rules of up to `names` left names).
  struct home {
    static constexpr std::size_t names = 3;
    attr_id rhs = no_id;
    std::uint32_t size = 0;
    std::array<attr_id, names> lhs{};
    schema_id schema{};
  };
  std::vector<home> homes_ = std::vector<home>(4096);
  schema_id home_of(std::span<const attr_id> lhs, attr_id a);
  std::uint64_t records_made_ = 0;
  // For naming the dependencies of steps and walking unit paths back: the
  // closure rules of one left name by right attribute, each left name once
  // (by id) with the first dependency that is its rule (sides of other
  // words may share the name); those of no left name, each right attribute
  // with its first dependency (by attribute). A rule of more names is found
  // among the dependencies of its side.
  struct unit_rule {
    attr_id lhs;
    dep_id dep;
  };
  buckets<unit_rule> index_unit_rules(const std::vector<rule>& rules) const;
  std::vector<std::pair<attr_id, dep_id>> rules_from_nothing(
      const std::vector<rule>& rules) const;
  buckets<unit_rule> unit_in_;
  std::vector<std::pair<attr_id, dep_id>> from_nothing_deps_;
  dep_id first_dependency(side_id s, attr_id a) const;
  // A rule that fired: its left side in the input's lists, or one name of
  // its own (data null).
  struct firing {
    attr_id a;
    const attr_id* data;
    std::uint32_t size;
    attr_id single;
    std::span<const attr_id> lhs() const {
      return data == nullptr ? std::span<const attr_id>(&single, size)
                             : std::span<const attr_id>(data, size);
    }
  };
  // A firing of lhs -> a: a left side of two or more names is one of the
  // input's lists (kept by pointer), a shorter one is copied.
  static firing firing_of(attr_id a, std::span<const attr_id> lhs) {
    const bool listed = lhs.size() > 1;
    return {a, listed ? lhs.data() : nullptr,
            static_cast<std::uint32_t>(lhs.size()),
            listed || lhs.empty() ? 0 : lhs[0]};
  }
  void add_firing(attr_id a, std::span<const attr_id> lhs);
  std::vector<firing> firings_;
  std::vector<firing> traced_;  // name_dependencies()' scratch
  // Steps of derivations before, their lists emptied: trace() fills them
  // again instead of allocating new ones.
  std::vector<derivation_step> spare_steps_;
  static constexpr std::size_t spare_steps_kept = 256;
  id_set explained_, bfs_;
  stamped<attr_id> next_of_;  // on a unit path, toward its end
  std::vector<std::pair<attr_id, bool>> stack_;  // name, expanded
  // Derivations remembered (their dependencies, with a copy of their right
  // attributes and left sides, which a growth reads for each one it looks
  // at: a few arrays that stay in the cache, not the input's), and per
  // name and target the remembered ones of that target whose left side
  // holds the name, as lists in watches_ (newest first): a growth looks up
  // its left side's names and those its steps gain.
  struct watch {
    std::uint32_t remembered;
    std::uint32_t next;
  };
  static std::uint64_t watch_key(attr_id x, attr_id a) {
    return std::uint64_t{x} << 32 | a;
  }
  std::uint64_t refer_from_ = no_refer;
  std::vector<dep_id> remembered_;
  std::vector<std::uint64_t> remembered_size_;  // steps and dependencies
  std::vector<attr_id> remembered_rhs_;
  id_lists remembered_sides_;
  std::vector<watch> watches_;
  std::unordered_map<std::uint64_t, std::uint32_t> watched_;  // -> watches_
  // A filter of watched_'s keys, one bit per hash of a key, so that most
  // names of a growth, on no remembered side, cost a bit test and no
  // lookup. Sized to the keys (16 bits a key, at least 4096), so that a few
  // remembered derivations leave it in the cache: rebuilt from watched_
  // when they outgrow it.
  std::vector<std::uint64_t> watch_filter_;
  int watch_filter_bits_ = 0;
  static constexpr int min_filter_bits = 12, max_filter_bits = 26;
  std::size_t filter_bit(std::uint64_t key) const {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >>
                                    (64 - watch_filter_bits_));
  }
  void set_filter_bit(std::uint64_t key) {
    const std::size_t b = filter_bit(key);
    watch_filter_[b / 64] |= std::uint64_t{1} << (b % 64);
  }
  bool maybe_watched(std::uint64_t key) const {
    const std::size_t b = filter_bit(key);
    return (watch_filter_[b / 64] >> (b % 64) & 1) != 0;
  }
  // Of the last derivation traced: the sizes of those its steps refer to.
  std::uint64_t referred_size_ = 0;
  std::span<const attr_id> growing_from_;  // the growth's left side
};

}  // namespace fdpreserve

#endif  // FDPRESERVE_DERIVATION_H_
