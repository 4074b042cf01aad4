// The attribute closure under a set of rules, in linear time.
#ifndef FDPRESERVE_CLOSURE_INDEX_H_
#define FDPRESERVE_CLOSURE_INDEX_H_

#include <cstdint>
#include <deque>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "buckets.h"
#include "id_set.h"
#include "ids.h"
#include "interned_input.h"
#include "stamps.h"

namespace fdpreserve {

// "Left side -> attribute".
struct rule {
  side_id lhs;
  attr_id rhs;
};

// The rules of rules with one left-side attribute u, as edges u -> rhs (the
// graph that reach_index condenses).
std::vector<std::pair<attr_id, attr_id>> unit_edges(
    const id_lists& left_sides, const std::vector<rule>& rules);

// The rules of rules that do not follow from those kept before them, the
// rules taken in order of their left sides' sizes (stably): the closure
// under them is the closure under rules. A rule whose right attribute no
// other rule has cannot be implied and is kept untested. The kept ones are
// indexed each time they double, so a rule is tested against at least half
// of those kept before it; the tests stop once they have visited budget
// index entries, keeping the rest. Adds the entries visited to *entries;
// z is scratch space, an id_set over the attributes.
std::vector<rule> without_implied(const id_lists& left_sides,
                                  std::size_t attribute_count,
                                  std::vector<rule> rules, std::uint64_t budget,
                                  std::uint64_t* entries, id_set& z);

// Per rule of rules (each a left side of in and a right attribute), the
// first dependency of in with that side and right attribute, or no_id.
// O(dependencies + rules).
std::vector<dep_id> first_dependencies(const interned_input& in,
                                       std::span<const rule> rules);

// A set of rules, indexed for the linear closure. Rules with one left-side
// attribute fire as soon as it is reached; the others are grouped by left
// side, and a group fires once its whole left side is reached.
//
// A group whose attributes are each on few left sides (at most 32 groups)
// counts down as they are reached: each reached attribute costs at most 32
// counts. A group with an attribute on many left sides (a key column, on
// every one) is not counted down by every attribute: it watches one, the
// one of its left side that is on the fewest left sides (its rarest). Only
// when that one is reached does the group look at its left side, from a
// cursor, for the first attribute not reached yet, and wait for that one in
// turn; the cursor only moves forward, since a closure only adds. So an
// attribute on every left side costs nothing until a group's rarest
// attribute is reached, and a closure costs O(1 + the unit rules, counted
// and watched groups of the attributes it visits + the left sides of the
// groups it wakes), at most what counting every attribute would cost.
//
// The rules given to the constructor live in flat arrays, so that a closure
// step touches few cache lines; rules added later with add() live in linked
// lists beside them, and take part in every closure begun after the add.
// Some of the rules given may be not proven yet: closures on counters made
// for proven rules only leave them out until prove() says they hold, so
// that one index serves the closure under all the rules and the closure
// under those known to hold.
//
// Building costs O(attributes + rules + their left sides' sizes); so does
// memory. add() costs O(its sizes).
class closure_index {
 public:
  // left_sides must outlive the index. The rules from proven on are not
  // proven yet (by default all are).
  closure_index(const id_lists& left_sides, std::size_t attribute_count,
                std::span<const rule> rules,
                std::size_t proven = static_cast<std::size_t>(-1));

  // Rule k of those given to the constructor (k at or past its proven)
  // holds from now on, for the runs begun after.
  void prove(std::size_t k);

  // Adds the rules lhs -> a for each a of rhs; lhs is sorted, without
  // repeats.
  void add(std::span<const attr_id> lhs, std::span<const attr_id> rhs);

  // How much work the closures so far have done, in index entries visited.
  std::uint64_t steps() const { return steps_; }

  // Whether more than n rules given to the constructor have a alone on
  // their left: a closure that visits a adds each right side (a key's, say,
  // one by one).
  bool more_unit_rules(attr_id a, std::size_t n) const {
    const std::uint32_t at = lists_.begin[a] + static_cast<std::uint32_t>(n);
    // a's list begins with its unit rules.
    return at < lists_.begin[a + 1] && lists_.items[at] < attribute_count_;
  }

  // What a closure in progress changes: its groups' counts and the groups
  // waiting for names. An index has counters of its own, which a run uses
  // unless given others; a closure kept open beside another on the same
  // index (the whole grown set's beside a step's) needs others, made from
  // the index (a run catches them up with what later add()s made wait).
  // Per attribute 4 bytes when groups wait, else nothing; per counted group 16.
  class counters;

  // A closure in progress over one id_set. At most one may be in progress
  // on a set of counters at a time.
  class run {
   public:
    // Begins closing z, firing the rules with an empty left side. found(a)
    // is called after each attribute that the closure adds; a true answer
    // stops the closure there, leaving z between its old value and the
    // closure, until resume().
    template <class Found>
    run(closure_index& index, id_set& z, Found&& found)
        : run(index, index.own_, z, found) {}
    // The same with counters c of index.
    template <class Found>
    run(closure_index& index, counters& c, id_set& z, Found&& found);

    // Works through at most budget index entries and moves from one list to
    // the next. Returns false once the closure is complete or stopped.
    template <class Found>
    bool advance(std::size_t budget, Found&& found);
    // Works through to the end of the closure or to the stop, as a whole
    // closure does; the run can go on when z grows later.
    template <class Found>
    void finish(Found&& found) {
      go<false>(0, found);
    }

    bool stopped() const { return stopped_; }
    // Lets a stopped run go on from where it stopped, say for other
    // attributes.
    void resume() { stopped_ = false; }

   private:
    friend class closure_index;
    // The loop of advance() and close(): sliced by budget, or to the end
    // (close(), whose loop then checks no budget).
    template <bool sliced, class Found>
    bool go(std::size_t budget, Found& found);
    // Wakes group g (an added one for fire_added) with its cursor and, when
    // its whole left side is reached, adds its right attributes. Returns
    // whether found() said to stop (and marks the run stopped).
    template <class Found>
    bool fire(std::uint32_t g, std::uint32_t cursor, Found& found);
    template <class Found>
    bool fire_added(std::uint32_t g, std::uint32_t cursor, Found& found);
    // Adds the right attributes of group g, which fired.
    template <class Found>
    bool add_rhs(std::uint32_t g, Found& found);
    // Adds the right attributes of the rules that fired last and are not
    // added yet; returns whether found() said to stop.
    template <class Found>
    bool add_pending(Found& found);

    enum class phase : std::uint8_t {
      start,
      unit,
      count,
      watch,
      wait,
      extra_unit,
      extra_watch
    };
    closure_index& index_;
    counters& c_;
    id_set& z_;
    std::size_t member_ = 0;  // z_'s next member to visit
    phase phase_ = phase::start;
    std::uint32_t at_ = 0;           // position in the list of that phase
    attr_id current_ = 0;            // the member being visited
    std::size_t next_deferred_ = 0;  // in c_.deferred_
    bool stopped_ = false;
    // The right attributes of what fired last, from pending_at_: up to
    // pending_end_ in unconditional_ or group_rhs_, or a list in links_.
    enum class pending : std::uint8_t { none, unconditional, group, link };
    pending pending_ = pending::none;
    std::uint32_t pending_at_ = 0, pending_end_ = 0;
    std::uint32_t pending_group_ = 0;  // whose right attributes they are
    // With counters for proven rules only, the bits of the rules not
    // proven (closure_index::unproven_), else none.
    const std::uint64_t* unproven_units_;
    const std::uint64_t* unproven_rhs_;
    const std::uint64_t* unproven_groups_;
  };

  // Adds to z everything the rules derive from it, stopping as run does: a
  // run advanced to its end.
  template <class Found>
  void close(id_set& z, Found&& found);

 private:
  // A left side of two or more attributes (the side group_side_[g]); its
  // rules' right sides are in group_rhs_ from rhs_begin up to the next
  // group's.
  struct group {
    std::uint32_t size;  // of the left side
    std::uint32_t rhs_begin;
  };
  struct link {
    std::uint32_t value;  // an attribute, or a group
    std::uint32_t next;   // no_id at the end
  };
  struct wait {
    std::uint32_t group;
    std::uint32_t next;  // no_id at the end
    // In the group's left side, at what it waits for.
    std::uint32_t cursor : 31;
    std::uint32_t added : 1;  // an added group
  };
  struct extra_group {
    std::uint32_t lhs_begin;  // in extra_lhs_
    std::uint32_t size : 31;
    std::uint32_t single : 1;  // one right attribute: rhs is it
    std::uint32_t rhs;         // else a list in links_
  };

 public:
  class counters {
   public:
    // With proven_only, the runs leave out the rules not proven yet. The
    // entries that the runs visit are added to *steps when given, else to
    // the index's steps().
    explicit counters(const closure_index& index, bool proven_only = false,
                      std::uint64_t* steps = nullptr);

   private:
    friend class closure_index;
    friend class closure_index::run;
    counters() = default;
    bool proven_only_ = false;
    std::uint64_t* steps_ = nullptr;
    // Per counted group, its attributes not reached yet in the closure
    // under way (watched groups wait instead of counting).
    stamped<std::uint32_t, group> groups_;
    // Per attribute, the groups and added groups waiting for it, as a list
    // in waiting_ (no_id: none); a run clears the heads that the last one
    // set, listed in waited_.
    std::vector<std::uint32_t> waits_;
    std::vector<wait> waiting_;
    std::vector<attr_id> waited_;
    std::vector<attr_id> deferred_;  // members whose visits wait
  };

 private:
  // Inserts a into z; whether found() says to stop. A found that takes two
  // arguments is also given the left side of the rule that added a (lhs()).
  template <class Found, class Lhs>
  [[gnu::always_inline]] static bool reach(id_set& z, attr_id a, Found& found,
                                           Lhs&& lhs) {
    if (!z.insert(a)) return false;
    if constexpr (std::is_invocable_v<Found&, attr_id,
                                      std::span<const attr_id>>) {
      return found(a, lhs());
    } else {
      return found(a);
    }
  }
  // Sets the bits of the rules from proven on (the constructor's).
  void mark_unproven(std::span<const rule> rules, std::size_t proven,
                     const std::vector<std::uint32_t>& group_of,
                     const std::vector<std::uint32_t>& rhs_begin);
  // The left sides of group g and of added group g.
  std::span<const attr_id> group_lhs(std::uint32_t g) const {
    return (*left_sides_)[group_side_[g]];
  }
  std::span<const attr_id> added_lhs(std::uint32_t g) const {
    return {extra_lhs_.data() + extra_groups_[g].lhs_begin,
            extra_groups_[g].size};
  }
  // Moves a cursor in the left side lhs of a group from position from past
  // what z holds. Returns whether all of lhs is in z; if not, the group is
  // queued, with its cursor, to wait for the attribute there.
  [[gnu::always_inline]] static bool wakes(counters& c, std::uint32_t from,
                                           std::span<const attr_id> lhs,
                                           const id_set& z, std::uint32_t g,
                                           bool added) {
    std::uint32_t at = from;
    while (at < lhs.size() && z.contains(lhs[at])) ++at;
    if (at == lhs.size()) return true;
    std::uint32_t& head = c.waits_[lhs[at]];
    if (head == no_id) c.waited_.push_back(lhs[at]);
    c.waiting_.push_back({g, head, at, added ? 1u : 0u});
    head = static_cast<std::uint32_t>(c.waiting_.size() - 1);
    return false;
  }
  // Whether a's unit rules and groups are more than tuned().popular_on_left,
  // so that its visit waits until the other members have been visited.
  bool long_lists(attr_id a) const { return long_lists_[a]; }
  // The attribute of lhs on the fewest left sides.
  attr_id rarest(std::span<const attr_id> lhs) const;

  // Per attribute, the groups and added groups that have it on their left
  // (counted up to 255: beyond that, which is rarer matters little; a lower
  // cap picks a popular name to watch among ties, and costs its wakes).
  std::vector<std::uint8_t> on_left_;
  void count_on_left(attr_id a) {
    if (on_left_[a] != 255) ++on_left_[a];
  }
  std::vector<attr_id> unconditional_;  // right sides of empty left sides
  // Per attribute a, one list: what a alone derives (attributes), then the
  // counted groups with a on their left, then the groups that watch a, a
  // group g as attribute_count_ + g. Counted groups are numbered below
  // counted_groups_, watched ones from there on.
  buckets<std::uint32_t> lists_;
  std::uint32_t attribute_count_;
  std::uint32_t counted_groups_ = 0;
  const id_lists* left_sides_;
  std::vector<side_id> group_side_;
  std::vector<attr_id> group_rhs_;
  // Where the right side of watched group counted_groups_ + k begins in
  // group_rhs_, and at the end where the last one ends (a counted group's
  // is kept with its count).
  std::vector<std::uint32_t> watched_rhs_begin_;
  // Rules added later: per attribute a list of right sides and a list of
  // groups that watch it, all in links_. The groups and links grow in
  // blocks, never copied: a vector that doubles holds its old array beside
  // the new one, which in a run that learns much was its peak.
  std::vector<std::uint32_t> extra_unit_head_;
  std::vector<std::uint32_t> extra_watch_head_;
  std::deque<extra_group> extra_groups_;
  std::vector<attr_id> extra_lhs_;
  std::deque<link> links_;
  static bool is_set(const std::uint64_t* bits, std::size_t i) {
    return ((bits[i >> 6] >> (i & 63)) & 1) != 0;
  }
  static void clear_bit(std::vector<std::uint64_t>& bits, std::size_t i) {
    bits[i >> 6] &= ~(std::uint64_t{1} << (i & 63));
  }
  // The bits of unproven_[kind] for the runs on counters c, or none.
  const std::uint64_t* unproven_bits(const counters& c, int kind) const {
    return c.proven_only_ && !unproven_at_.empty() ? unproven_[kind].data()
                                                   : nullptr;
  }
  static constexpr int unproven_groups = 3;
  // The rules given that are not proven yet: a bit per entry of
  // unconditional_, of the lists' unit rules and of group_rhs_, and per
  // group none of whose rules is proven (which a run on proven rules then
  // neither counts nor wakes); where rule proven_ + k stands, and of what
  // kind its entry is (0 unconditional, 1 a unit rule, 2 a group's). Empty
  // when all are proven.
  std::vector<std::uint64_t> unproven_[4];
  std::vector<std::uint32_t> unproven_at_;
  std::vector<std::uint8_t> unproven_kind_;
  // The group whose right side holds entry r of group_rhs_.
  std::uint32_t group_of_rhs(std::uint32_t r) const;
  std::size_t proven_ = 0;
  counters own_;                  // of the runs given no others
  std::vector<bool> long_lists_;  // per attribute: see long_lists()
  std::uint64_t steps_ = 0;
};

template <class Found>
closure_index::run::run(closure_index& index, counters& c, id_set& z,
                        Found&& found)
    : index_(index),
      c_(c),
      z_(z),
      unproven_units_(index.unproven_bits(c, 1)),
      unproven_rhs_(index.unproven_bits(c, 2)),
      unproven_groups_(index.unproven_bits(c, closure_index::unproven_groups)) {
  // Counters made before an add() that made groups wait catch up.
  if (c.waits_.size() < index.own_.waits_.size()) {
    c.waits_.resize(index.own_.waits_.size(), no_id);
  }
  c.groups_.clear();
  for (attr_id a : c.waited_) c.waits_[a] = no_id;
  c.waited_.clear();
  c.waiting_.clear();
  c.deferred_.clear();
  if (!index.unconditional_.empty()) {
    pending_ = pending::unconditional;
    pending_end_ = static_cast<std::uint32_t>(index.unconditional_.size());
    add_pending(found);
  }
}

template <class Found>
bool closure_index::run::add_pending(Found& found) {
  closure_index& x = index_;
  switch (pending_) {
    case pending::none:
      return false;
    case pending::unconditional:
    case pending::group: {
      const bool group = pending_ == pending::group;
      const std::vector<attr_id>& list =
          group ? x.group_rhs_ : x.unconditional_;
      auto lhs = [&]() {
        return group ? x.group_lhs(pending_group_) : std::span<const attr_id>();
      };
      const std::uint64_t* unproven =
          group ? unproven_rhs_ : x.unproven_bits(c_, 0);
      while (pending_at_ < pending_end_) {
        const std::uint32_t at = pending_at_++;
        if (unproven != nullptr && is_set(unproven, at)) continue;
        if (reach(z_, list[at], found, lhs)) return stopped_ = true;
      }
      break;
    }
    case pending::link:
      while (pending_at_ != no_id) {
        const link& l = x.links_[pending_at_];
        pending_at_ = l.next;
        if (reach(z_, l.value, found,
                  [&]() { return x.added_lhs(pending_group_); })) {
          return stopped_ = true;
        }
      }
  }
  pending_ = pending::none;
  return false;
}

template <class Found>
bool closure_index::run::advance(std::size_t budget, Found&& found) {
  return go<true>(budget, found);
}

// One loop for whole closures and slices: each phase walks its list of the
// member under way, and a slice that runs out of budget resumes there. It is
// long on purpose: this is the hottest loop of the tool, and the phases as
// functions of their own would cost a call and a reload of the cursor per
// index entry; a whole closure is compiled without the budget's checks.
template <bool sliced, class Found>
bool closure_index::run::go(std::size_t budget, Found& found) {
  closure_index& x = index_;
  counters& c = c_;
  // Each entry visited, and each move to the next list, costs one of the
  // budget; steps_ counts the members and the entries of their lists that
  // are visited (counted here, and added when the run returns).
  struct counted {
    std::uint64_t& total;
    std::uint64_t n = 0;
    ~counted() { total += n; }
  } visits{c.steps_ != nullptr ? *c.steps_ : x.steps_};
  auto spend = [&]() {
    if constexpr (!sliced) return true;
    if (budget == 0) return false;
    --budget;
    return true;
  };
  // The cursor in locals, stored back when a slice ends.
  std::size_t member = member_;
  std::uint32_t at = at_;
  phase ph = phase_;
  attr_id a = current_;
  auto pause = [&]() {
    member_ = member;
    at_ = at;
    phase_ = ph;
    current_ = a;
    return true;
  };
  if (stopped_ || (pending_ != pending::none && add_pending(found))) {
    return false;
  }
  // Indexes without watched or added groups skip those phases.
  const bool watching = x.counted_groups_ < x.group_side_.size();
  const bool added_units = !x.extra_unit_head_.empty();
  const bool added_groups = !x.extra_watch_head_.empty();
  const bool added = added_units || added_groups;
  const bool waiting = !c.waits_.empty();
  // With counters for proven rules only, the rules not proven are passed.
  const std::uint64_t* unproven_units = unproven_units_;
  const std::uint64_t* unproven_groups = unproven_groups_;
  // Where a member's list moves from attributes to counted groups, and from
  // those to watched ones.
  const std::uint32_t first_group = x.attribute_count_;
  const std::uint32_t first_watched = first_group + x.counted_groups_;
  // z_'s members double as the queue: what is inserted is visited too.
  for (;;) {
    if (ph == phase::start) {
      if (!spend()) return pause();
      // Members with long lists wait for the others: a closure that stops
      // at what it looks for may never need them.
      if (member < z_.size()) {
        a = z_.members()[member++];
        if (x.long_lists(a)) {
          c.deferred_.push_back(a);
          continue;
        }
      } else if (next_deferred_ < c.deferred_.size()) {
        a = c.deferred_[next_deferred_++];
      } else {
        break;
      }
      ++visits.n;
      ph = phase::unit;
      at = x.lists_.begin[a];
    }
    // The three parts of a's list are walked as three lists: each ends
    // with one of the budget, as the list of a phase does.
    const std::uint32_t end = x.lists_.begin[a + 1];
    switch (ph) {
      case phase::start:
      case phase::unit:
        for (;;) {
          if (!spend()) return pause();
          if (at == end || x.lists_.items[at] >= first_group) break;
          ++visits.n;
          if (unproven_units != nullptr && is_set(unproven_units, at)) {
            ++at;
            continue;
          }
          if (reach(z_, x.lists_.items[at++], found,
                    [&]() { return std::span<const attr_id>(&a, 1); })) {
            pause();
            stopped_ = true;
            return false;
          }
        }
        ph = phase::count;
        [[fallthrough]];
      case phase::count:
        for (;;) {
          if (!spend()) return pause();
          if (at == end || x.lists_.items[at] >= first_watched) break;
          ++visits.n;
          const std::uint32_t g = x.lists_.items[at++] - first_group;
          if (unproven_groups != nullptr && is_set(unproven_groups, g)) {
            continue;
          }
          if (--c.groups_.get(g, c.groups_.fixed(g).size) == 0 &&
              add_rhs(g, found)) {
            return !pause();
          }
        }
        if (!watching && !added) {
          ph = phase::start;  // nothing waits, nothing was added
          continue;
        }
        ph = phase::watch;
        [[fallthrough]];
      case phase::watch:
        for (;;) {
          if (!spend()) return pause();
          if (at == end) break;
          ++visits.n;
          const std::uint32_t g = x.lists_.items[at++] - first_group;
          if (unproven_groups != nullptr && is_set(unproven_groups, g)) {
            continue;
          }
          if (fire(g, 0, found)) return !pause();
        }
        ph = phase::wait;
        at = waiting ? c.waits_[a] : no_id;
        [[fallthrough]];
      case phase::wait:
        for (;;) {
          if (!spend()) return pause();
          if (at == no_id) break;
          ++visits.n;
          const wait w = c.waiting_[at];
          at = w.next;
          if (w.added ? fire_added(w.group, w.cursor + 1, found)
                      : fire(w.group, w.cursor + 1, found)) {
            return !pause();
          }
        }
        ph = phase::extra_unit;
        at = added_units ? x.extra_unit_head_[a] : no_id;
        [[fallthrough]];
      case phase::extra_unit:
        for (;;) {
          if (!spend()) return pause();
          if (at == no_id) break;
          ++visits.n;
          const link& l = x.links_[at];
          at = l.next;
          if (reach(z_, l.value, found,
                    [&]() { return std::span<const attr_id>(&a, 1); })) {
            pause();
            stopped_ = true;
            return false;
          }
        }
        ph = phase::extra_watch;
        at = added_groups ? x.extra_watch_head_[a] : no_id;
        [[fallthrough]];
      case phase::extra_watch:
        for (;;) {
          if (!spend()) return pause();
          if (at == no_id) break;
          ++visits.n;
          const link& l = x.links_[at];
          at = l.next;
          if (fire_added(l.value, 0, found)) return !pause();
        }
        ph = phase::start;
    }
  }
  pause();
  return false;
}

template <class Found>
[[gnu::always_inline]] inline bool closure_index::run::fire(
    std::uint32_t g, std::uint32_t cursor, Found& found) {
  closure_index& x = index_;
  return wakes(c_, cursor, x.group_lhs(g), z_, g, false) && add_rhs(g, found);
}

template <class Found>
[[gnu::always_inline]] inline bool closure_index::run::add_rhs(std::uint32_t g,
                                                               Found& found) {
  closure_index& x = index_;
  std::uint32_t r, end;
  if (g < x.counted_groups_) {
    r = c_.groups_.fixed(g).rhs_begin;
    end = c_.groups_.fixed(g + 1).rhs_begin;
  } else {
    r = x.watched_rhs_begin_[g - x.counted_groups_];
    end = x.watched_rhs_begin_[g - x.counted_groups_ + 1];
  }
  for (; r != end; ++r) {
    if (unproven_rhs_ != nullptr && is_set(unproven_rhs_, r)) continue;
    if (reach(z_, x.group_rhs_[r], found, [&]() { return x.group_lhs(g); })) {
      pending_ = pending::group;
      pending_group_ = g;
      pending_at_ = r + 1;
      pending_end_ = end;
      return stopped_ = true;
    }
  }
  return false;
}

template <class Found>
[[gnu::always_inline]] inline bool closure_index::run::fire_added(
    std::uint32_t g, std::uint32_t cursor, Found& found) {
  closure_index& x = index_;
  const extra_group& e = x.extra_groups_[g];
  const std::span<const attr_id> lhs = x.added_lhs(g);
  if (!wakes(c_, cursor, lhs, z_, g, true)) return false;
  if (e.single != 0) {
    return reach(z_, e.rhs, found, [&]() { return lhs; }) && (stopped_ = true);
  }
  for (std::uint32_t r = e.rhs; r != no_id; r = x.links_[r].next) {
    if (reach(z_, x.links_[r].value, found, [&]() { return lhs; })) {
      pending_ = pending::link;
      pending_group_ = g;
      pending_at_ = x.links_[r].next;
      return stopped_ = true;
    }
  }
  return false;
}

template <class Found>
void closure_index::close(id_set& z, Found&& found) {
  run r(*this, z, found);
  r.go<false>(0, found);
}

}  // namespace fdpreserve

#endif  // FDPRESERVE_CLOSURE_INDEX_H_
