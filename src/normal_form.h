// Each sub-schema on its own: the dependencies that hold in it (a minimal
// cover of the projection of the closure onto it), its candidate keys, and
// the highest normal form it is in, with a dependency that breaks each form
// it misses; and the same for the whole relation. Projections and keys are
// exponential in the worst case (a sub-schema of 2n + 1 names can need 2^n
// dependencies, and deciding whether a name is prime is NP-complete), so the
// work is bounded and the bounds are stated here.
#ifndef FDPRESERVE_NORMAL_FORM_H_
#define FDPRESERVE_NORMAL_FORM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "closure_index.h"
#include "ids.h"
#include "interned_input.h"
#include "source_map.h"

namespace fdpreserve {

// A sub-schema is analysed exactly when at most this many of its names are
// names of dependencies (the others are in every key and in no dependency):
// its closures are kept for all 2^20 subsets, 4 MiB.
inline constexpr std::size_t max_projected_names = 20;
// The dependencies with reduced left sides that a projection may have for
// its minimal cover to be computed (the reduction compares them pairwise).
inline constexpr std::size_t max_projected_candidates = 10'000;
// The keys listed for one sub-schema or the relation; the rest are counted
// (sub-schemas) or not looked for (the relation).
inline constexpr std::size_t max_listed_keys = 1'000;
// The rule entries that the closures for one sub-schema, or for the whole
// relation, may visit: about a second on this machine's class of hardware.
inline constexpr std::uint64_t normal_form_budget = 100'000'000;
// And all of them together, for a run over many schemas (each of whose
// closures may walk the whole dependency list): past it, the schemas left
// are not analysed.
inline constexpr std::uint64_t normal_form_run_budget = 300'000'000;

enum class normal_form : std::uint8_t {
  first = 1,
  second = 2,
  third = 3,
  boyce_codd = 4,
};

// "1NF", "2NF", "3NF" or "BCNF".
constexpr const char* name_of(normal_form f) {
  switch (f) {
    case normal_form::first:
      return "1NF";
    case normal_form::second:
      return "2NF";
    case normal_form::third:
      return "3NF";
    case normal_form::boyce_codd:
      break;
  }
  return "BCNF";
}

// X->A, holding in the schema it is listed for, where it is kept.
struct held_view {
  std::span<const attr_id> lhs;  // in the order of the schema's names given
  attr_id rhs = no_id;
  // With derivations: dependencies of the input that, fired in this order
  // from lhs, each add their right attribute, the last one rhs.
  std::span<const dep_id> by;
};

// X->A on its own, as held_view says.
struct held_dependency {
  std::vector<attr_id> lhs;
  attr_id rhs = no_id;
  std::vector<dep_id> by;
  held_view view() const { return {lhs, rhs, by}; }
};

// Held dependencies with their left sides and derivations back to back: a
// relation's cover can hold a rule per dependency of the input, and a
// vector per side would cost more than its names.
class held_list {
 public:
  std::size_t size() const { return rhs_.size(); }
  bool empty() const { return rhs_.empty(); }
  held_view operator[](std::size_t k) const {
    held_view v{{lhs_.data() + lhs_begin_[k], lhs_.data() + lhs_begin_[k + 1]},
                rhs_[k],
                {}};
    if (!by_begin_.empty()) {
      v.by = {by_.data() + by_begin_[k], by_.data() + by_begin_[k + 1]};
    }
    return v;
  }
  // Throws too_large past 2^32 - 1 names of left sides in all (more than
  // an input can hold).
  void push_back(std::span<const attr_id> lhs, attr_id rhs,
                 std::span<const dep_id> by) {
    check_count(lhs_.size() + lhs.size());
    lhs_.insert(lhs_.end(), lhs.begin(), lhs.end());
    lhs_begin_.push_back(static_cast<std::uint32_t>(lhs_.size()));
    // Derivations' starts only once one has a dependency.
    if (!by.empty() && by_begin_.empty()) by_begin_.assign(rhs_.size() + 1, 0);
    rhs_.push_back(rhs);
    if (!by_begin_.empty()) {
      by_.insert(by_.end(), by.begin(), by.end());
      by_begin_.push_back(by_.size());
    }
  }
  void push_back(const held_dependency& d) { push_back(d.lhs, d.rhs, d.by); }
  void reserve(std::size_t n) {
    lhs_begin_.reserve(n + 1);
    rhs_.reserve(n);
  }
  void clear() { *this = held_list(); }

  class iterator {
   public:
    iterator(const held_list* list, std::size_t k) : list_(list), k_(k) {}
    held_view operator*() const { return (*list_)[k_]; }
    iterator& operator++() {
      ++k_;
      return *this;
    }
    friend bool operator==(const iterator& x, const iterator& y) {
      return x.k_ == y.k_;
    }

   private:
    const held_list* list_ = nullptr;
    std::size_t k_ = 0;
  };
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, size()}; }

 private:
  std::vector<attr_id> lhs_;
  std::vector<std::uint32_t> lhs_begin_{0};
  std::vector<attr_id> rhs_;
  std::vector<dep_id> by_;
  std::vector<std::size_t> by_begin_;  // empty while no entry has a by
};

// A dependency that breaks a normal form: lhs is no superkey (its closure,
// restricted to the schema, lacks a name of it); for 3NF, rhs is also in no
// key; for 2NF, lhs is moreover a proper part of key.
struct nf_witness {
  normal_form breaks = normal_form::boyce_codd;
  held_dependency dep;
  std::vector<attr_id> closure;  // of dep.lhs, in the schema
  std::vector<attr_id> key;      // for 2NF
};

struct schema_normal_form {
  enum class outcome : std::uint8_t {
    analysed,
    // More than max_projected_names names of dependencies (and some
    // dependency holds in it: one with none is answered at any size).
    too_many_names,
    // The closures went past normal_form_budget.
    past_budget,
    // The closures of the schemas before used up normal_form_run_budget.
    run_past_budget,
    // The relation only: the form is not decided, since the keys went
    // past max_listed_keys or the budget (witnesses then holds the one that
    // breaks BCNF, when one does), or the tests of the form went past the
    // budget (no witness).
    not_decided,
  };
  outcome how = outcome::analysed;
  std::size_t names = 0;  // of dependencies, in the schema
  // A minimal cover of what holds in the schema: single names on the
  // right, reduced left sides, nothing redundant. Empty when cover_listed
  // is false (more than max_projected_candidates to reduce).
  held_list cover;
  bool cover_listed = true;
  // Keys, without the names of no dependency, which every key holds
  // besides (left_out of them); at most max_listed_keys, of key_count.
  std::vector<std::vector<attr_id>> keys;
  std::size_t key_count = 0;
  bool keys_complete = true;  // key_count is every key
  std::size_t left_out = 0;
  std::vector<attr_id> prime;  // names of dependencies in some key
  normal_form form = normal_form::boyce_codd;
  // One per form missed, the lowest first: its witness also breaks every
  // form above it.
  std::vector<nf_witness> witnesses;
};

// The normal forms of the sub-schemas of in and of the whole relation,
// under the closure of rules (rules whose closure is the closure under in's
// dependencies, as analysis::closure_rules).
class normal_form_analyser {
 public:
  // in and rules must outlive the object. With derivations, every listed
  // dependency and witness gets its by.
  normal_form_analyser(const interned_input& in, std::span<const rule> rules,
                       bool derivations);
  ~normal_form_analyser();
  normal_form_analyser(const normal_form_analyser&) = delete;
  normal_form_analyser& operator=(const normal_form_analyser&) = delete;

  // Analyses the schema of names (distinct ids of in, the order in which
  // sets are listed) and left_out more names that no dependency has.
  // Exact when analysed: the cover and keys from the closures of every
  // subset of names, each a closure only for a subset from which no name
  // of it follows (the others take a smaller one's), then the normal form
  // from the definitions (BCNF and 3NF tested on every dependency with a
  // reduced left side, which covers the projection; 2NF on those whose left
  // side is part of a key). A schema in which no name follows from the
  // others (n closures) has no dependency at all, at any size: BCNF, the
  // whole schema a key. Cost O(2^n · (n + closure)) for n names, bounded by
  // normal_form_budget.
  schema_normal_form schema(std::span<const attr_id> names,
                            std::size_t left_out);

  // The whole relation: every name of in and left_out more. Its cover is a
  // minimal cover of the dependencies (left sides reduced, then redundant
  // rules dropped), its keys found one from another (Lucchesi and Osborn:
  // a key K and a rule X->A with A in K give the superkey X ∪ K \ {A},
  // reduced to a key unless one is inside it, which finds them all), at most
  // max_listed_keys; prime names and 3NF/2NF need all of them. Polynomial
  // in the rules and the keys; bounded by normal_form_budget (past it, how
  // says so; a cover past it is left unlisted).
  // names: every name of in, in the order sets are listed.
  schema_normal_form relation(std::span<const attr_id> names,
                              std::size_t left_out);

  // Rule entries visited so far, for tests that count the work.
  std::uint64_t work() const;

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

// What the tool reports: the whole relation, then each sub-schema.
struct normal_form_report {
  // The names that no dependency has, of any sub-schema (the relation's)
  // and of each: every key holds them besides its ids.
  std::vector<std::string_view> relation_left_out;
  // The relation's names of dependencies, in the order sets are listed.
  std::vector<attr_id> relation_names;
  schema_normal_form relation;
  std::vector<std::vector<std::string_view>> left_out;
  std::vector<schema_normal_form> schemas;
};

// The report for the input file text, parsed into in with names and map
// (parse_input(text, &names, &map)), under rules (as above); sets in the
// order map ranks them. Throws std::bad_alloc.
normal_form_report analyse_normal_forms(std::string_view text,
                                        const interned_input& in,
                                        std::span<const std::string_view> names,
                                        const source_map& map,
                                        std::span<const rule> rules,
                                        bool derivations);

}  // namespace fdpreserve

#endif  // FDPRESERVE_NORMAL_FORM_H_
