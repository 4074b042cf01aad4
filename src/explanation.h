// The analysis behind a verdict, dependency by dependency: what the tool
// explains, the library returns and the JSON writer prints.
#ifndef FDPRESERVE_EXPLANATION_H_
#define FDPRESERVE_EXPLANATION_H_

#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "derivation.h"
#include "engine.h"
#include "interned_input.h"

namespace fdpreserve {

class explanation {
 public:
  // Runs the whole analysis of in (analyse()), which must outlive the
  // object. Without derivations, kept() may not be called, and the rules it
  // would need are not kept (less memory while analysing) unless
  // keep_rules. Throws std::bad_alloc.
  explicit explanation(const interned_input& in, bool derivations = true,
                       bool keep_rules = false);

  bool preserved() const { return lost_count_ == 0; }
  // Rules whose closure is the closure under the whole list (empty unless
  // made with derivations or keep_rules). Throws std::logic_error once
  // kept() has built the derivations' index, which takes them.
  const std::vector<rule>& closure_rules() const {
    if (rules_taken_) {
      throw std::logic_error("the closure rules went to the derivations");
    }
    return analysis_.closure_rules;
  }
  // The lost dependencies, counted after splitting right sides.
  std::size_t lost_count() const { return lost_count_; }
  // Whether dependency d is lost.
  bool lost(dep_id d) const { return growth_of(d) != nullptr; }
  // For a lost d: the index in reached_sets() of all that growing its left
  // side through the sub-schemas reaches; shared_sets::none for a kept one.
  std::uint32_t reached_set(dep_id d) const;
  const shared_sets& reached_sets() const { return analysis_.reached_sets; }
  // When some dependency of d's left side is lost: adds to z all that
  // growing that side reaches, and returns true.
  bool reached(dep_id d, id_set& z) const;
  // For a lost d: the members of its reached set, sorted; empty for a kept
  // one.
  void reached(dep_id d, std::vector<attr_id>& out) const;

  // How a kept dependency is kept.
  enum class kept_by {
    left_side,   // its right attribute is in its left side
    sub_schema,  // it lies inside one sub-schema: home
    steps,       // a derivation: steps
  };
  // Explains kept dependency d (lost(d) must be false; the object made
  // with derivations), setting home or steps. The first call builds the
  // index that derivations need.
  kept_by kept(dep_id d, schema_id& home, std::vector<derivation_step>& steps);
  // From now on, a derivation that kept() returns may end by referring to
  // one it returned since this call, when that one has `from` steps and
  // named dependencies or more (deriver::refer_from()).
  void refer_from(std::uint64_t from) {
    refer_from_ = from;
    if (deriver_) deriver_->refer_from(from);
  }

 private:
  const lost_growth* growth_of(dep_id d) const;
  // The index in analysis_.lost of side s's entry, or no_id.
  std::uint32_t growth_of_side(side_id s) const;

  const interned_input& in_;
  analysis analysis_;
  // The sides with an entry in analysis_.lost, a bit a side, with the
  // count of bits before each word, and the entries in the order of their
  // sides: a side's entry in O(1), in 1.5 bits a side and 4 bytes an entry.
  std::vector<std::uint64_t> lost_sides_;
  std::vector<std::uint32_t> lost_before_;
  std::vector<std::uint32_t> growth_by_side_;
  std::size_t lost_count_ = 0;
  std::optional<deriver> deriver_;
  bool rules_taken_ = false;  // by deriver_
  std::uint64_t refer_from_ = deriver::no_refer;
};

}  // namespace fdpreserve

#endif  // FDPRESERVE_EXPLANATION_H_
