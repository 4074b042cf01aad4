// The attribute closure under a set of rules, in linear time.
#ifndef FDPRESERVE_CLOSURE_INDEX_H_
#define FDPRESERVE_CLOSURE_INDEX_H_

#include <cstdint>
#include <span>
#include <vector>

#include "id_set.h"
#include "ids.h"
#include "interned_input.h"

namespace fdpreserve {

// "Left side -> attribute".
struct rule {
  side_id lhs;
  attr_id rhs;
};

// A set of rules, indexed for the linear closure. Rules with one left-side
// attribute fire as soon as it is reached; the others are grouped by left
// side, and a group counts the attributes it has not reached yet and fires
// once it has reached them all.
//
// The rules given to the constructor live in flat arrays, so that a closure
// step touches few cache lines; rules added later with add() live in linked
// lists beside them, and take part in every closure begun after the add.
//
// Building costs O(attributes + rules + their left sides' sizes); so does
// memory. add() costs O(its sizes). A closure costs O(1 + the index entries
// of the attributes it visits), at most the size of the rules plus the
// attributes.
class closure_index {
 public:
  closure_index(const id_lists& left_sides, std::size_t attribute_count,
                const std::vector<rule>& rules);

  // Adds the rules lhs -> a for each a of rhs; lhs is sorted, without
  // repeats.
  void add(std::span<const attr_id> lhs, std::span<const attr_id> rhs);

  // How much work the closures so far have done, in index entries visited.
  std::uint64_t steps() const { return steps_; }

  // A closure in progress over one id_set. At most one may be in progress
  // on an index at a time, since it owns the groups' counters.
  class run {
   public:
    // Begins closing z, firing the rules with an empty left side. found(a)
    // is called after each attribute that the closure adds; a true answer
    // stops the closure there, leaving z between its old value and the
    // closure.
    template <class Found>
    run(closure_index& index, id_set& z, Found&& found);

    // Works through at most budget index entries. Returns false once the
    // closure is complete or stopped.
    template <class Found>
    bool advance(std::size_t budget, Found&& found);

    bool stopped() const { return stopped_; }

   private:
    enum class phase : std::uint8_t { start, unit, use, extra_unit, extra_use };
    closure_index& index_;
    id_set& z_;
    std::size_t member_ = 0;  // z_'s member being visited
    phase phase_ = phase::start;
    std::uint32_t at_ = 0;  // position in the list of that phase
    bool stopped_ = false;
  };

  // Adds to z everything the rules derive from it, stopping as run does; the
  // same as a run advanced to its end, in one tight loop.
  template <class Found>
  void close(id_set& z, Found&& found);

 private:
  struct group {
    std::uint32_t stamp;      // the epoch in which unreached is valid
    std::uint32_t unreached;  // left-side attributes not reached yet
    std::uint32_t size;       // of the left side
    std::uint32_t rhs_begin;  // its right attributes start in group_rhs_
  };
  struct link {
    std::uint32_t value;  // an attribute, or a group
    std::uint32_t next;   // no_id at the end
  };
  struct extra_group {
    std::uint32_t stamp;
    std::uint32_t unreached;
    std::uint32_t size;
    std::uint32_t rhs;  // list in links_
  };

  // Inserts a into z; whether found() says to stop.
  template <class Found>
  bool reach(id_set& z, attr_id a, Found& found) {
    return z.insert(a) && found(a);
  }

  std::vector<attr_id> unconditional_;  // right sides of empty left sides
  std::vector<std::uint32_t> unit_begin_;
  std::vector<attr_id> unit_rhs_;  // attr -> what it alone derives
  std::vector<std::uint32_t> use_begin_;
  std::vector<std::uint32_t> use_group_;  // attr -> groups that need it
  std::vector<group> groups_;             // the last one ends the others
  std::vector<attr_id> group_rhs_;
  // Rules added later: per attribute a list of right sides and a list of
  // groups that need it, all in links_.
  std::vector<std::uint32_t> extra_unit_head_;
  std::vector<std::uint32_t> extra_use_head_;
  std::vector<extra_group> extra_groups_;
  std::vector<link> links_;
  std::uint32_t epoch_ = 0;
  std::uint64_t steps_ = 0;
};

template <class Found>
void closure_index::close(id_set& z, Found&& found) {
  if (++epoch_ == 0) {
    for (group& g : groups_) g.stamp = 0;
    for (extra_group& g : extra_groups_) g.stamp = 0;
    epoch_ = 1;
  }
  for (attr_id a : unconditional_) {
    if (reach(z, a, found)) return;
  }
  const bool extra = !extra_unit_head_.empty();
  for (std::size_t i = 0; i < z.size(); ++i) {
    const attr_id a = z.members()[i];
    steps_ += 1 + (unit_begin_[a + 1] - unit_begin_[a]) +
              (use_begin_[a + 1] - use_begin_[a]);
    for (std::uint32_t k = unit_begin_[a]; k != unit_begin_[a + 1]; ++k) {
      if (reach(z, unit_rhs_[k], found)) return;
    }
    for (std::uint32_t k = use_begin_[a]; k != use_begin_[a + 1]; ++k) {
      const std::uint32_t g = use_group_[k];
      group& s = groups_[g];
      if (s.stamp != epoch_) {
        s.stamp = epoch_;
        s.unreached = s.size;
      }
      if (--s.unreached != 0) continue;
      for (std::uint32_t r = s.rhs_begin; r != groups_[g + 1].rhs_begin; ++r) {
        if (reach(z, group_rhs_[r], found)) return;
      }
    }
    if (!extra) continue;
    for (std::uint32_t k = extra_unit_head_[a]; k != no_id;
         k = links_[k].next) {
      if (reach(z, links_[k].value, found)) return;
    }
    for (std::uint32_t k = extra_use_head_[a]; k != no_id; k = links_[k].next) {
      extra_group& s = extra_groups_[links_[k].value];
      if (s.stamp != epoch_) {
        s.stamp = epoch_;
        s.unreached = s.size;
      }
      if (--s.unreached != 0) continue;
      for (std::uint32_t r = s.rhs; r != no_id; r = links_[r].next) {
        if (reach(z, links_[r].value, found)) return;
      }
    }
  }
}

template <class Found>
closure_index::run::run(closure_index& index, id_set& z, Found&& found)
    : index_(index), z_(z) {
  if (++index.epoch_ == 0) {
    for (group& g : index.groups_) g.stamp = 0;
    for (extra_group& g : index.extra_groups_) g.stamp = 0;
    index.epoch_ = 1;
  }
  for (attr_id a : index.unconditional_) {
    if (index.reach(z, a, found)) {
      stopped_ = true;
      return;
    }
  }
}

template <class Found>
bool closure_index::run::advance(std::size_t budget, Found&& found) {
  closure_index& x = index_;
  // z_'s members double as the queue: what is inserted is visited too.
  while (!stopped_ && member_ < z_.size()) {
    if (budget-- == 0) return true;
    const attr_id a = z_.members()[member_];
    ++x.steps_;
    switch (phase_) {
      case phase::start:
        phase_ = phase::unit;
        at_ = x.unit_begin_[a];
        break;
      case phase::unit:
        if (at_ == x.unit_begin_[a + 1]) {
          phase_ = phase::use;
          at_ = x.use_begin_[a];
        } else if (x.reach(z_, x.unit_rhs_[at_++], found)) {
          stopped_ = true;
        }
        break;
      case phase::use: {
        if (at_ == x.use_begin_[a + 1]) {
          phase_ = phase::extra_unit;
          at_ = x.extra_unit_head_.empty() ? no_id : x.extra_unit_head_[a];
          break;
        }
        const std::uint32_t g = x.use_group_[at_++];
        group& s = x.groups_[g];
        if (s.stamp != x.epoch_) {
          s.stamp = x.epoch_;
          s.unreached = s.size;
        }
        if (--s.unreached != 0) break;
        for (std::uint32_t r = s.rhs_begin; r != x.groups_[g + 1].rhs_begin;
             ++r) {
          if (x.reach(z_, x.group_rhs_[r], found)) {
            stopped_ = true;
            break;
          }
        }
        break;
      }
      case phase::extra_unit:
        if (at_ == no_id) {
          phase_ = phase::extra_use;
          at_ = x.extra_use_head_.empty() ? no_id : x.extra_use_head_[a];
        } else {
          const link& l = x.links_[at_];
          at_ = l.next;
          if (x.reach(z_, l.value, found)) stopped_ = true;
        }
        break;
      case phase::extra_use: {
        if (at_ == no_id) {
          phase_ = phase::start;
          ++member_;
          break;
        }
        const link& l = x.links_[at_];
        at_ = l.next;
        extra_group& s = x.extra_groups_[l.value];
        if (s.stamp != x.epoch_) {
          s.stamp = x.epoch_;
          s.unreached = s.size;
        }
        if (--s.unreached != 0) break;
        for (std::uint32_t r = s.rhs; r != no_id; r = x.links_[r].next) {
          if (x.reach(z_, x.links_[r].value, found)) {
            stopped_ = true;
            break;
          }
        }
        break;
      }
    }
  }
  return false;
}

}  // namespace fdpreserve

#endif  // FDPRESERVE_CLOSURE_INDEX_H_
