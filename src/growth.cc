#include "growth.h"

#include <algorithm>
#include <utility>

#include "tuning.h"

namespace fdpreserve {

namespace {

// Moves out of rules those whose right attribute is on no left side (the
// leaves), grouped by that attribute (none unless apart). They enable nothing,
// so a closure can leave them out and ask them afterwards whether they add it:
// lost growths, which run to the end, then close sets without walking, say,
// every lost dependency's rule.
buckets<side_id> set_leaves_apart(const interned_input& in,
                                  std::vector<rule>& rules, bool apart) {
  if (!apart) return {};
  std::vector<char> on_left(in.attribute_count, 0);
  for (const rule& r : rules) {
    for (attr_id a : in.left_sides[r.lhs]) on_left[a] = 1;
  }
  auto leaf = [&](const rule& r) { return on_left[r.rhs] == 0; };
  buckets<side_id> leaves =
      make_buckets<side_id>(in.attribute_count, [&](auto&& emit) {
        for (const rule& r : rules) {
          if (leaf(r)) emit(r.rhs, r.lhs);
        }
      });
  std::erase_if(rules, leaf);
  return leaves;
}

std::vector<bool> rhs_marks(const interned_input& in,
                            const std::vector<rule>& rules) {
  std::vector<bool> marks(in.attribute_count);
  for (const rule& r : rules) marks[r.rhs] = true;
  return marks;
}

}  // namespace

stepper::stepper(const interned_input& in, std::vector<rule> rules,
                 bool leaves_apart, bool origins, std::size_t proven)
    : in_(in),
      leaves_apart_(leaves_apart),
      keep_origins_(origins),
      origin_at_(origins ? in.attribute_count : 0),
      is_rhs_(rhs_marks(in, rules)),
      units_(in.attribute_count, unit_edges(in.left_sides, rules),
             reach_index::parts::components),
      leaves_(set_leaves_apart(in, rules, leaves_apart)),
      all_(in.left_sides, in.attribute_count, rules, proven),
      component_mark_(in.attribute_count),
      closed_(in.attribute_count),
      outside_(in.attribute_count) {
  all_.close(closed_, [](attr_id) { return false; });
  if (leaves_apart) {
    for (attr_id a = 0; a < in.attribute_count; ++a) {
      if (!closed_.contains(a) && leaf_derived(a, closed_)) closed_.insert(a);
    }
  }
  from_nothing_.assign(closed_.members().begin(), closed_.members().end());
  closed_.clear();
}

side_id stepper::leaf_side(attr_id a, const id_set& set) const {
  if (!leaves_apart_) return no_id;
  for (side_id s : leaves_[a]) {
    if (set.contains_all(in_.left_sides[s])) return s;
  }
  return no_id;
}

bool stepper::add_leaves() {
  for_each_outside([&](attr_id a) {
    if (closed_.contains(a) || !is_leaf(a)) return;
    const side_id s = leaf_side(a, closed_);
    if (s == no_id) return;
    closed_.insert(a);
    if (keep_origins_) added(a, in_.left_sides[s], false);
    --unseen_;
    --unseen_leaves_;
  });
  return unseen_ == 0;
}

std::size_t stepper::begin_step(schema_id r, const id_set& z,
                                std::vector<attr_id>& part) {
  part.clear();
  outside_.clear();
  stepping_ = r;
  std::size_t outside = 0;
  members_scanned_ += in_.schema(r).size();
  for (attr_id a : in_.schema(r)) {
    if (z.contains(a)) {
      part.push_back(a);
    } else if (is_rhs_[a]) {
      outside_.insert(a);  // no other attribute can be derived
      ++outside;
    }
  }
  unseen_ = unseen_leaves_ = 0;
  if (outside == 0) return 0;
  // Both parts are sorted: the last one is held when each of its members is.
  const bool holds_last =
      run_ && std::includes(part.begin(), part.end(), last_part_.begin(),
                            last_part_.end());
  if (!holds_last) {
    run_.reset();
    closed_.clear();
    if (keep_origins_) {
      origin_at_.clear();
      origins_.clear();
    }
    done_ = false;
  }
  last_part_.assign(part.begin(), part.end());
  for (attr_id a : part) {
    if (closed_.insert(a)) done_ = false;
  }
  // Unit rules first: what shares a component with the part is derived.
  component_mark_.clear();
  for (attr_id a : part) component_mark_.insert(units_.component(a));
  for_each_outside([&](attr_id a) {
    if (closed_.contains(a)) return;
    if (component_mark_.contains(units_.component(a))) {
      closed_.insert(a);
      if (keep_origins_) added(a, {}, true);
      done_ = false;
    } else {
      ++unseen_;
      if (is_leaf(a)) ++unseen_leaves_;
    }
  });
  return unseen_;
}

bool stepper::close_part(const id_set* whole, std::size_t budget) {
  if (unseen_ > 0 && whole != nullptr) {
    // What the whole of z does not derive, its part cannot derive either.
    unseen_ = unseen_leaves_ = 0;
    for_each_outside([&](attr_id a) {
      if (!closed_.contains(a) &&
          (whole->contains(a) || leaf_derived(a, *whole))) {
        ++unseen_;
        if (is_leaf(a)) ++unseen_leaves_;
      }
    });
  }
  if (unseen_ == 0 || done_) return true;
  // The closure adds no leaf set apart: once only leaves are left, their
  // rules are asked (then, and when the budget runs out).
  auto found = [&](attr_id a) {
    if (!outside_.contains(a) || (whole != nullptr && !whole->contains(a))) {
      return false;
    }
    return --unseen_ == unseen_leaves_ && (unseen_ == 0 || add_leaves());
  };
  // With origins, each attribute the closure adds is told with the left
  // side that added it.
  auto traced = [&](attr_id a, std::span<const attr_id> lhs) {
    added(a, lhs, false);
    return found(a);
  };
  // Whether the closure, told by f, ran out of budget.
  auto cut_short = [&](auto& f) {
    if (run_) {
      run_->resume();
    } else {
      run_.emplace(all_, closed_, f);
    }
    if (budget == 0) {
      run_->finish(f);
      return false;
    }
    return run_->advance(budget, f);
  };
  if (keep_origins_ ? cut_short(traced) : cut_short(found)) {
    // Paused, not done: it goes on in a later step.
    return unseen_ == unseen_leaves_ && add_leaves();
  }
  // A run stops at what it was looking for, and goes on from there in a
  // later step; it is complete when it ran out of members.
  done_ = !run_->stopped();
  return true;
}

void stepper::added(attr_id a, std::span<const attr_id> lhs, bool by_units) {
  origin_at_.get(a, 0) = static_cast<std::uint32_t>(origins_.size());
  // A unit rule's left side is the visited name, not a list of the input.
  const std::uint32_t at = lhs.size() > 1
                               ? static_cast<std::uint32_t>(
                                     lhs.data() - in_.left_sides.items().data())
                           : lhs.size() == 1 ? lhs[0]
                                             : 0;
  origins_.push_back(
      {at, static_cast<std::uint32_t>(lhs.size()), by_units ? 1u : 0u});
}

bool stepper::end_step(std::vector<attr_id>& gained) {
  if (leaves_apart_) add_leaves();
  return collect(gained);
}

bool stepper::collect(std::vector<attr_id>& gained) {
  gained.clear();
  for_each_outside([&](attr_id a) {
    if (closed_.contains(a)) gained.push_back(a);
  });
  return !gained.empty();
}

growth::growth(const interned_input& in, const schema_index& schemas,
               closure_index& known, std::vector<rule> rules, bool every_lost)
    : growth(in, schemas, &known, std::move(rules), every_lost,
             static_cast<std::size_t>(-1)) {}

growth::growth(const interned_input& in, const schema_index& schemas,
               std::vector<rule> rules, std::size_t known)
    : growth(in, schemas, nullptr, std::move(rules), false, known) {}

growth::growth(const interned_input& in, const schema_index& schemas,
               closure_index* known, std::vector<rule> rules, bool every_lost,
               std::size_t proven)
    : in_(in),
      schemas_(schemas),
      defer_learning_(every_lost),
      stepper_(in, std::move(rules), every_lost, false, proven),
      known_(known != nullptr ? known : &stepper_.closure()),
      z_(in.attribute_count),
      targets_(in.attribute_count),
      held_(in.schemas.size()),
      touched_(in.attribute_count),
      learn_budget_(in.left_sides.total_size() + in.dep_count() +
                    in.schemas.total_size()) {
  if (known == nullptr) known_counters_.emplace(*known_, true, &known_entries_);
  for (attr_id a : stepper_.from_nothing()) {
    if (!schemas_.schemas_of(a).empty()) from_nothing_.push_back(a);
  }
}

void growth::start_known_run() {
  const target_found found{this};
  if (known_counters_) {
    known_run_.emplace(*known_, *known_counters_, z_, found);
  } else {
    known_run_.emplace(*known_, z_, found);
  }
}

void growth::start_at(std::span<const attr_id> lhs,
                      std::span<const attr_id> targets) {
  z_.clear();
  for (attr_id a : lhs) z_.insert(a);
  aim_at(targets);
}

void growth::aim_at(std::span<const attr_id> targets) {
  targets_.clear();
  missing_ = 0;
  for (attr_id t : targets) {
    if (targets_.insert(t) && !z_.contains(t)) ++missing_;
  }
}

void growth::begin_growth() {
  ++work_done_.growths;
  learned_.clear();
  learned_items_.clear();
  can_go_on_ = false;
}

bool growth::close_under_known(std::span<const attr_id> lhs,
                               std::span<const attr_id> targets) {
  can_go_on_ = false;
  known_run_.reset();  // its counters are the ones used here
  start_at(lhs, targets);
  for (attr_id a : from_nothing_) {
    if (z_.insert(a) && targets_.contains(a)) --missing_;
  }
  if (missing_ > 0) {
    start_known_run();
    known_run_->finish(target_found{this});
    known_run_.reset();
  }
  return missing_ == 0;
}

bool growth::known_reaches(std::span<const attr_id> from,
                           std::span<const attr_id> names, std::size_t budget) {
  if (!probe_counters_) {
    probe_counters_.emplace(*known_, known_counters_.has_value(),
                            known_counters_ ? &known_entries_ : nullptr);
    probe_z_ = id_set(in_.attribute_count);
  }
  probe_z_.clear();
  for (attr_id a : from) probe_z_.insert(a);
  std::size_t missing = 0;
  for (attr_id a : names) missing += probe_z_.contains(a) ? 0 : 1;
  if (missing == 0) return true;
  auto found = [&](attr_id a) {
    return std::binary_search(names.begin(), names.end(), a) && --missing == 0;
  };
  closure_index::run probe(*known_, *probe_counters_, probe_z_, found);
  if (missing > 0) probe.advance(budget, found);
  return missing == 0;
}

// Queues up to budget sub-schemas of the attributes that t walks, each
// attribute's once per growth. An attribute in many sub-schemas is set
// aside in heavy_ instead, unless this is the walk over heavy_.
inline void growth::touch(toucher& t, std::deque<schema_id>& queue, int& budget,
                          bool heavy_walk) {
  while (budget > 0 && !t.done()) {
    const attr_id a = t.list[t.member];
    const std::span<const schema_id> holders = schemas_.schemas_of(a);
    if (t.at == 0 && !heavy_walk) {
      const bool seen = !touched_.insert(a);
      const bool heavy = !seen && holders.size() > tuned().popular_in_schemas;
      if (heavy) heavy_.push_back(a);
      if (seen || heavy) {
        ++t.member;
        continue;
      }
    }
    if (t.at == holders.size()) {
      ++t.member;
      t.at = 0;
      continue;
    }
    const schema_id r = holders[t.at++];
    --budget;
    held& h = held_[index_of(r)];
    if (h.in_part++ == 0) held_touched_.push_back(r);
    if (h.queued == 0) {
      h.queued = 1;
      queue.push_back(r);
    }
  }
}

// The closure under K, the queueing of the sub-schemas of new members, and
// the steps take turns in small slices; sub-schemas of what the steps
// gained go first, since those are what the closure cannot find.
bool growth::grow(std::span<const attr_id> lhs,
                  std::span<const attr_id> targets,
                  std::span<const attr_id> closed) {
  begin_growth();
  whole_run_.reset();
  known_run_.reset();
  start_at(lhs, targets);
  const target_found found{this};
  for (attr_id a : from_nothing_) {
    if (z_.insert(a) && found(a)) return true;
  }
  fresh_.assign(lhs.begin(), lhs.end());
  touched_.clear();
  // What a sub-schema gains from the names of closed alone is in closed:
  // they count as touched.
  for (attr_id a : closed) {
    touched_.insert(a);
    if (z_.insert(a) && found(a)) return true;
  }
  for (schema_id r : held_touched_) held_[index_of(r)] = held{};
  held_touched_.clear();
  heavy_.clear();
  from_steps_ = toucher{fresh_};
  from_closure_ = toucher{z_.members()};
  from_heavy_ = toucher{heavy_};
  start_known_run();
  return go_on();
}

// Z*(Y) is closed under K and no step gains anything from it, so the state
// at the end of its growth (Z, the closure's run, the sub-schemas' parts as
// last stepped, the names touched) is where a growth from Z*(Y) and lhs
// stands once lhs is added. Rules added to K since then may not fire for
// names the run visited before (a run sees them only for names it visits
// later): K only adds what the steps would find too, so Z* is the same.
bool growth::grow_on(std::span<const attr_id> lhs,
                     std::span<const attr_id> targets) {
  begin_growth();
  went_on_from_ = z_.size();
  aim_at(targets);
  if (missing_ == 0) return true;
  fresh_.clear();
  for (attr_id a : lhs) {
    if (z_.insert(a)) fresh_.push_back(a);
  }
  from_steps_ = toucher{fresh_};
  known_run_->resume();
  return go_on();
}

bool growth::go_on() {
  const target_found found{this};
  closure_index::run& closure = *known_run_;
  bool done = missing_ == 0 || closure.stopped();
  while (!done) {
    const bool closing = closure.advance(16, found);
    if (closure.stopped()) {
      done = true;
      break;
    }
    from_closure_.list = z_.members();
    from_steps_.list = fresh_;
    int budget = 16;
    touch(from_steps_, urgent_, budget, false);
    touch(from_closure_, work_, budget, false);
    if (!closing && from_steps_.done() && from_closure_.done() &&
        urgent_.empty() && work_.empty()) {
      // Nothing else is left: the sub-schemas of the attributes in many,
      // then the steps put off.
      from_heavy_.list = heavy_;
      if (!from_heavy_.done()) {
        int heavy_budget = 16;
        touch(from_heavy_, work_, heavy_budget, true);
      } else if (!later_.empty()) {
        for (schema_id r : later_) held_[index_of(r)].stepped_with = 0;
        work_.insert(work_.end(), later_.begin(), later_.end());
        later_.clear();
      } else {
        break;  // Z* is reached
      }
    }
    std::deque<schema_id>& queue = urgent_.empty() ? work_ : urgent_;
    if (queue.empty()) continue;
    const schema_id r = queue.front();
    queue.pop_front();
    if (step_later(r)) {
      later_.push_back(r);
      continue;
    }
    held& h = held_[index_of(r)];
    h.stepped_with = std::min<std::uint32_t>(h.in_part, 0x3FFFFFFF);
    const stepped result = step(r, h, closing);
    if (result == stepped::put_off) {
      later_.push_back(r);  // still queued
      continue;
    }
    done = result == stepped::done;
    h.queued = 0;
  }
  for (std::deque<schema_id>* queue : {&urgent_, &work_, &later_}) {
    for (schema_id r : *queue) held_[index_of(r)].queued = 0;
    queue->clear();
  }
  // A lost growth ran to Z*, with every queue empty.
  can_go_on_ = !done;
  return done;
}

// Whether the step of r is put off: a large sub-schema stepped before in
// this growth waits until its part has doubled since, or until nothing else
// is left to do. A step scans its sub-schema, so a sub-schema whose part
// grows one attribute at a time (a long closure through it) would cost its
// size per attribute; put off, it is stepped O(log of its size) times, plus
// once whenever the growth has nothing else to do.
bool growth::step_later(schema_id r) {
  const held& h = held_[index_of(r)];
  return h.stepped_with > 0 && in_.schema(r).size() > tuned().large_schema &&
         h.in_part < 2 * h.stepped_with;
}

// The closure of z_ brought up to date with z_: computed only for growths
// that need a closure in some step, once per growth (a run that resumes as
// z_ grows).
const id_set& growth::close_whole() {
  if (!whole_counters_) {
    whole_counters_.emplace(stepper_.closure());
    whole_.emplace(in_.attribute_count);
  }
  auto never = [](attr_id) { return false; };
  if (!whole_run_) {
    whole_->clear();
    whole_fed_ = 0;
    whole_run_.emplace(stepper_.closure(), *whole_counters_, *whole_, never);
  }
  while (whole_fed_ < z_.size()) whole_->insert(z_.members()[whole_fed_++]);
  whole_run_->finish(never);
  return *whole_;
}

// Steps sub-schema r (held h): adds to z_ what the whole list derives from
// z_ & r within r, and learns it. Returns whether the last missing target
// came, or that the step is put off. r stays queued while its own results
// go in: they cannot make it derive more.
growth::stepped growth::step(schema_id r, held& h, bool known_closing) {
  ++work_done_.steps;
  // A short closure of the part comes first; one that runs longer looks
  // only for what the closure of the whole of Z derives. That closure holds
  // all that the closure under K can add to Z, so while K's is still going
  // the step waits for it, once per growth: what K adds may leave the step
  // nothing to look for (a large sub-schema that K's closure fills), and
  // the step costs its scan once more at most.
  if (stepper_.begin_step(r, z_, part_) > 0 &&
      !stepper_.close_part(nullptr, tuned().short_closure)) {
    if (known_closing && h.put_off == 0) {
      h.put_off = 1;
      return stepped::put_off;
    }
    stepper_.close_part(&close_whole(), 0);
  }
  if (!stepper_.end_step(gained_)) return stepped::on;
  learn();
  stepped result = stepped::on;
  for (attr_id a : gained_) {
    if (!z_.insert(a)) continue;
    fresh_.push_back(a);
    if (targets_.contains(a) && --missing_ == 0) result = stepped::done;
  }
  return result;
}

void growth::learn() {
  if (gained_.empty()) return;
  const std::size_t size = part_.size() + gained_.size();
  if (learn_budget_ < size) return;
  learn_budget_ -= size;
  if (!defer_learning_) {
    known_->add(part_, gained_);
    return;
  }
  learned_items_.insert(learned_items_.end(), part_.begin(), part_.end());
  learned_items_.insert(learned_items_.end(), gained_.begin(), gained_.end());
  learned_.push_back({static_cast<std::uint32_t>(part_.size()),
                      static_cast<std::uint32_t>(gained_.size())});
}

void growth::commit_learned() {
  std::size_t at = 0;
  for (const auto& [part, gains] : learned_) {
    const std::span<const attr_id> items(learned_items_);
    known_->add(items.subspan(at, part), items.subspan(at + part, gains));
    at += part + gains;
  }
  learned_.clear();
  learned_items_.clear();
}

growth_work growth::work() const {
  growth_work w = work_done_;
  w.members = stepper_.members_scanned();
  w.closure_entries = stepper_.closure_entries();
  w.known_entries = known_entries_;
  return w;
}

}  // namespace fdpreserve
