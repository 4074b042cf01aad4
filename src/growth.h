// Growing a left side through the sub-schemas: the steps of one sub-schema
// (its part of the grown set closed under the whole dependency list) and the
// growth that takes turns between them and the closure under known rules.
// engine.cc gives the argument; derivation.cc replays steps with the same
// stepper.
#ifndef FDPRESERVE_GROWTH_H_
#define FDPRESERVE_GROWTH_H_

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "buckets.h"
#include "closure_index.h"
#include "id_set.h"
#include "interned_input.h"
#include "reach_index.h"
#include "schema_index.h"
#include "stamps.h"

namespace fdpreserve {

// How much work the growth room has done, for tests that guard its
// shortcuts by counting instead of timing.
struct growth_work {
  std::uint64_t growths = 0;  // grow() calls
  std::uint64_t steps = 0;    // sub-schemas stepped
  std::uint64_t members = 0;  // members of the sub-schemas stepped, scanned
  // Index entries that the steps' and the whole set's closures visited (the
  // closures under K are K's owner's to count, unless K is the growth's).
  std::uint64_t closure_entries = 0;
  std::uint64_t known_entries = 0;  // of the closures under a K of its own
};

// The step of one sub-schema R from a grown set Z: what the whole list F
// derives from Z & R, within R and not in Z yet. Holds the rules whose
// closure is F's closure, indexed for that.
class stepper {
 public:
  // rules: their closure is the closure under the whole list (G + U of
  // engine.cc). With leaves_apart, rules whose right attribute is on no left
  // side are kept out of the closures and asked by that attribute, in a
  // step whose sub-schema holds it (once the closure has found all else,
  // when its budget runs out, and at its end): cheaper when many closures
  // run to the end, or many rules lead to such names. in must outlive the
  // object.
  // With origins, the steps remember how each attribute of their closures
  // was added (origin_of()), for naming a step's dependencies.
  // The rules from proven on are not known to hold (closure_index).
  stepper(const interned_input& in, std::vector<rule> rules, bool leaves_apart,
          bool origins = false,
          std::size_t proven = static_cast<std::size_t>(-1));

  // How attribute a of the closure being stepped was added, when made with
  // origins: by the rule whose left side is lhs, or (by_units) by unit rules
  // from a member of the part that a shares a component with.
  struct origin {
    std::span<const attr_id> lhs;
    bool by_units;
  };
  // Attributes of the part have none: an empty left side, not by units.
  origin origin_of(attr_id a) const {
    const std::uint32_t at = origin_at_.value_or(a, no_id);
    if (at == no_id) return {{}, false};
    const origin_entry& e = origins_[at];
    return {e.size > 1 ? std::span<const attr_id>(
                             in_.left_sides.items().data() + e.at, e.size)
                       : std::span<const attr_id>(&e.at, e.size),
            e.by_units != 0};
  }

  // A step in three parts, so that a caller can bound the closure and
  // compute whole only when it is needed. begin_step stores in part the
  // members of z in sub-schema r (in r's order, sorted) when anything can
  // be gained, and finds what unit rules derive; it returns
  // how many attributes of r are still open (0: no closure is needed).
  // close_part then closes the part, for at most budget index entries (0:
  // no bound), looking only for attributes in whole when given (the
  // closure of the whole of z, which holds all that the part derives); it
  // returns whether the closure is done. end_step stores in gained the
  // attributes of r not in z that the closure derives, in r's order, and
  // returns whether there are any.
  //
  // The closure of a part depends on the part alone, so a step whose part
  // holds the last step's part goes on with that closure instead of
  // starting again (sub-schemas that share a part, or one sub-schema whose
  // part grows from step to step).
  std::size_t begin_step(schema_id r, const id_set& z,
                         std::vector<attr_id>& part);
  bool close_part(const id_set* whole, std::size_t budget);
  bool end_step(std::vector<attr_id>& gained);
  // Drops the closure kept for the next step (say after a step cut short,
  // whose closure need not come first in the next one).
  void forget_closure() {
    run_.reset();
    last_part_.clear();
  }

  // Closes part under all the rules into z (cleared first), stopping once
  // z holds every member of targets; found(a, lhs) is told each attribute
  // added and the left side of the rule that added it. Drops the closure
  // kept for the next step. Leaves set apart are added last, after a
  // closure to the end.
  template <class Found>
  void trace(std::span<const attr_id> part, const id_set& targets, id_set& z,
             Found&& found) {
    forget_closure();
    z.clear();
    for (attr_id a : part) z.insert(a);
    std::size_t missing = 0;
    for (attr_id a : targets.members()) missing += z.contains(a) ? 0 : 1;
    if (missing == 0) return;
    all_.close(z, [&](attr_id a, std::span<const attr_id> lhs) {
      found(a, lhs);
      return targets.contains(a) && --missing == 0;
    });
    if (missing == 0) return;
    for (attr_id a : targets.members()) {
      if (z.contains(a) || !is_leaf(a)) continue;
      const side_id s = leaf_side(a, z);
      if (s == no_id) continue;
      z.insert(a);
      found(a, in_.left_sides[s]);
    }
  }

  // The closure of the empty set under the whole list.
  std::span<const attr_id> from_nothing() const { return from_nothing_; }
  // a's component of the one-attribute rules: a rule leads to a component
  // numbered no higher (reach_index.h).
  std::uint32_t unit_component(attr_id a) const { return units_.component(a); }
  // Whether a rule set apart adds a to set.
  bool leaf_derived(attr_id a, const id_set& set) const {
    return leaf_side(a, set) != no_id;
  }

  // The index of the closure rules, for closures of whole sets kept open
  // beside the steps' with counters of their own; its steps() count both.
  closure_index& closure() { return all_; }
  std::uint64_t closure_entries() const { return all_.steps(); }
  std::uint64_t members_scanned() const { return members_scanned_; }

 private:
  bool collect(std::vector<attr_id>& gained);
  // Calls f(a) for each attribute of outside_, in the sub-schema's order.
  template <class F>
  void for_each_outside(F&& f) const {
    for (attr_id a : in_.schema(stepping_)) {
      if (outside_.contains(a)) f(a);
    }
  }

  // Records a's origin, when origins are kept.
  void added(attr_id a, std::span<const attr_id> lhs, bool by_units);
  // The first left side of a rule set apart to a that set holds, or no_id.
  side_id leaf_side(attr_id a, const id_set& set) const;
  bool is_leaf(attr_id a) const { return leaves_apart_ && !leaves_[a].empty(); }
  // Adds to closed_ the leaves of outside_ that it derives; returns whether
  // nothing of outside_ is left to find.
  bool add_leaves();

  const interned_input& in_;
  const bool leaves_apart_;
  const bool keep_origins_;
  // Per attribute of the closure, its entry in origins_: a left side of two
  // or more names by its offset in the input's lists, or the one name.
  struct origin_entry {
    std::uint32_t at;  // offset, or the name
    std::uint32_t size : 31;
    std::uint32_t by_units : 1;
  };
  stamped<std::uint32_t> origin_at_;
  std::vector<origin_entry> origins_;
  // Of all the rules, leaves included (the leaves then move out of rules
  // into leaves_, the others into all_, which keeps no list of them).
  std::vector<bool> is_rhs_;  // per attribute: some rule derives it
  reach_index units_;         // the one-attribute rules' components
  buckets<side_id> leaves_;   // right attribute -> left sides
  closure_index all_;         // without the leaves, when they are apart
  id_set component_mark_;     // components of the part being stepped
  // The closure of the part being stepped, as far as it has come, and its
  // run (none when it must start again).
  id_set closed_;
  std::optional<closure_index::run> run_;
  std::vector<attr_id> last_part_;  // whose closure closed_ holds
  schema_id stepping_{};            // the sub-schema being stepped
  id_flags outside_;                // its attributes not in z that rules derive
  std::size_t unseen_ = 0;          // members of outside_ not in closed_
  std::size_t unseen_leaves_ = 0;   // those of them that are leaves
  bool done_ = false;               // the closure is complete
  std::uint64_t members_scanned_ = 0;
  std::vector<attr_id> from_nothing_;
};

// The growth of left sides toward Z*, one at a time. Z is kept closed under
// the known rules K (which the caller owns and extends), and the
// sub-schemas whose part of Z grew are stepped; the two take turns in small
// slices, so that a growth that K ends early is not first drowned in a long
// closure. Sub-schemas of what the steps gained go first; those of names in
// many sub-schemas (more than 32), a large sub-schema stepped before whose
// part has not doubled since, and (once) a step whose short closure does
// not end while the closure under K is still going, wait until nothing
// else is left. Every growth stops as soon as its targets are in Z.
class growth {
 public:
  // schemas, known and in must outlive the object; rules as for stepper.
  // With every_lost, a growth that misses targets is followed by others (the
  // whole analysis): the leaves are set apart (stepper), and rules learned
  // by the steps wait for commit_learned(). Without it, a lost growth ends
  // the test, and learned rules go into K at once.
  growth(const interned_input& in, const schema_index& schemas,
         closure_index& known, std::vector<rule> rules, bool every_lost);
  // A growth that ends the test when it is lost, whose K is the first
  // `known` of rules and what prove() and the steps add to it: one index
  // serves K's closures and the steps', the rules not proven left out of
  // K's.
  growth(const interned_input& in, const schema_index& schemas,
         std::vector<rule> rules, std::size_t known);
  // For a growth made with `known`: rule k of rules (k at or past known)
  // holds from now on.
  void prove(std::size_t k) { stepper_.closure().prove(k); }

  // Grows Z from lhs until it holds every one of targets (distinct, none in
  // lhs). Returns whether they all came; when they did not, reached() is
  // Z*, all that growing lhs reaches. The steps learn what they show
  // (part -> gains).
  //
  // closed, when given: a set within all that growing lhs reaches that the
  // steps and K cannot grow (a lost growth's reached set, when lhs's
  // closure under K holds its side), from which Z starts too. A sub-schema
  // is then stepped only when a name from outside closed joins it, so a
  // growth that adds little to closed costs little more than putting
  // closed in Z.
  bool grow(std::span<const attr_id> lhs, std::span<const attr_id> targets,
            std::span<const attr_id> closed = {});

  // Whether the last growth was lost and nothing has used Z since, so that
  // grow_on() can go on from its Z*.
  bool can_go_on() const { return can_go_on_; }
  // Grows Z on from the last growth's Z*(Y) (can_go_on()) with lhs added,
  // until it holds every one of targets; as grow() otherwise. For a side
  // whose Z* holds Y (say, known_reaches() said so), reached() is then
  // Z*(lhs): Z*(lhs) holds Z*(Y), and the steps and K cannot grow Z*(Y)
  // alone, so only what lhs and the names it brings join is stepped and
  // closed. grown_on() lists the names added since Z*(Y).
  bool grow_on(std::span<const attr_id> lhs, std::span<const attr_id> targets);
  std::span<const attr_id> grown_on() const {
    return z_.members().subspan(went_on_from_);
  }
  // Whether the closure of from under K holds every name of names (sorted)
  // within budget index entries; no means not known. Leaves Z as it is.
  bool known_reaches(std::span<const attr_id> from,
                     std::span<const attr_id> names, std::size_t budget);

  // Sets reached() to the closure of lhs and of what the empty set derives
  // under K alone, stopping once it holds every one of targets; returns
  // whether it does. No sub-schema is stepped.
  bool close_under_known(std::span<const attr_id> lhs,
                         std::span<const attr_id> targets);

  const id_set& reached() const { return z_; }
  // stepper::unit_component(): an order in which what a name derives by
  // one-attribute rules comes first.
  std::uint32_t unit_component(attr_id a) const {
    return stepper_.unit_component(a);
  }

  // With every_lost, adds to K the rules learned by the last grow(): kept
  // after a growth that reached its targets, dropped after a lost one,
  // which would make them fire in every later growth that holds their part.
  // The rules learned over all growths are capped at the size of the input.
  void commit_learned();

  growth_work work() const;

 private:
  // known: K, or none for the stepper's index (whose rules from proven on
  // are not proven yet).
  growth(const interned_input& in, const schema_index& schemas,
         closure_index* known, std::vector<rule> rules, bool every_lost,
         std::size_t proven);
  // A walk over a list of attributes and, for each, the sub-schemas that
  // hold it.
  struct toucher {
    std::span<const attr_id> list;
    std::size_t member = 0;
    std::size_t at = 0;
    bool done() const { return member == list.size(); }
  };
  // Per sub-schema in this growth: how many members of Z it holds (as far
  // as they are queued), and how many it held at its last step (0: none,
  // or its step is due).
  struct held {
    std::uint32_t in_part = 0;
    std::uint32_t stepped_with : 30 = 0;
    std::uint32_t put_off : 1 = 0;  // its long closure waited for K's once
    std::uint32_t queued : 1 = 0;   // in urgent_, work_ or later_
  };
  // Says that a is in Z; true when it was the last missing target.
  struct target_found {
    growth* g;
    bool operator()(attr_id a) const {
      return g->targets_.contains(a) && --g->missing_ == 0;
    }
  };
  // Sets Z to lhs and aims at targets.
  void start_at(std::span<const attr_id> lhs, std::span<const attr_id> targets);
  // Sets targets_, and missing_ to those not in Z.
  void aim_at(std::span<const attr_id> targets);
  // What every growth begins with: counted, learning nothing yet, and no
  // longer one to go on from.
  void begin_growth();
  // The turns of the closure under K and the steps, until the targets are
  // in Z or Z is Z*.
  bool go_on();
  void touch(toucher& t, std::deque<schema_id>& queue, int& budget,
             bool heavy_walk);
  const id_set& close_whole();
  // Begins a closure of Z under K.
  void start_known_run();
  bool step_later(schema_id r);
  enum class stepped { on, done, put_off };
  stepped step(schema_id r, held& h, bool known_closing);
  void learn();

  const interned_input& in_;
  const schema_index& schemas_;
  const bool defer_learning_;
  stepper stepper_;
  closure_index* known_;  // K: given, or the stepper's index
  // With the stepper's index as K, the counters of K's closures (the rules
  // proven only) and the entries they visit.
  std::optional<closure_index::counters> known_counters_;
  std::uint64_t known_entries_ = 0;
  id_set z_, targets_;
  std::size_t missing_ = 0;  // targets not in z_
  std::vector<attr_id> part_, gained_;
  std::deque<schema_id> urgent_, work_, later_;
  // Per sub-schema; those that this growth has touched (in_part > 0) are
  // listed, so that the next growth starts them afresh.
  std::vector<held> held_;
  std::vector<schema_id> held_touched_;
  std::vector<attr_id> fresh_;  // what steps gained, in order
  id_flags touched_;            // attributes whose sub-schemas are queued
  std::vector<attr_id> heavy_;  // touched, in many sub-schemas, not queued
  // The walks over what the steps gained, over Z and over heavy_, and the
  // closure of Z under K: kept after a lost growth for grow_on().
  toucher from_steps_, from_closure_, from_heavy_;
  std::optional<closure_index::run> known_run_;
  bool can_go_on_ = false;
  std::size_t went_on_from_ = 0;  // z_'s size when grow_on() began
  // known_reaches()'s closures, with counters of their own.
  std::optional<closure_index::counters> probe_counters_;
  id_set probe_z_;
  // The closure of the whole of Z under the rules, kept up to date with Z
  // for growths that need it, on the stepper's index with counters of its
  // own so that it can stay open beside the steps' closures.
  std::optional<closure_index::counters> whole_counters_;
  std::optional<id_set> whole_;
  std::optional<closure_index::run> whole_run_;
  std::size_t whole_fed_ = 0;  // z_'s members given to whole_
  // Learned rules waiting for commit_learned(): parts and gains back to back.
  std::vector<attr_id> learned_items_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> learned_;  // sizes
  std::size_t learn_budget_;
  std::vector<attr_id> from_nothing_;  // in a sub-schema and derived from {}
  growth_work work_done_;
};

}  // namespace fdpreserve

#endif  // FDPRESERVE_GROWTH_H_
