// Fast answers to "does attribute u derive v" through rules with one
// attribute on their left side.
#ifndef FDPRESERVE_REACH_INDEX_H_
#define FDPRESERVE_REACH_INDEX_H_

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "ids.h"

namespace fdpreserve {

// The graph whose edges are unit rules u -> v, condensed into its strongly
// connected components (attributes that derive each other), with a spanning
// forest of the condensation numbered in depth-first order.
//
// reaches() answers yes only when v is certainly derived from u by unit rules
// (u and v in one component, or v's component under u's in the forest); a
// no means "not known", and the caller falls back to a closure. So a chain
// or a tree of unit rules, and any set of mutually equivalent attributes, is
// answered in O(1) per query.
//
// Building costs O(attributes + edges) time and memory (iterative, no
// recursion). An index of the components alone (for a caller that asks only
// component()) skips the forest and its 8 bytes per component; its
// reaches() then knows only that a component reaches itself.
class reach_index {
 public:
  enum class parts : bool { components, components_and_forest };
  reach_index() = default;
  reach_index(std::size_t n, std::vector<std::pair<attr_id, attr_id>> edges,
              parts kept = parts::components_and_forest);

  bool reaches(attr_id u, attr_id v) const {
    if (component_.empty()) return u == v;
    const std::uint32_t cu = component_[u];
    const std::uint32_t cv = component_[v];
    return cu == cv || (!enter_.empty() && enter_[cu] < enter_[cv] &&
                        leave_[cv] <= leave_[cu]);
  }
  // False when unit rules certainly do not derive v from u: every unit rule
  // leads to a component numbered no higher.
  bool may_reach(attr_id u, attr_id v) const {
    return component_.empty() ? u == v : component_[v] <= component_[u];
  }
  // The component of a: attributes with equal components derive each other.
  std::uint32_t component(attr_id a) const {
    return component_.empty() ? a : component_[a];
  }

 private:
  std::vector<std::uint32_t> component_;      // per attribute
  std::vector<std::uint32_t> enter_, leave_;  // per component, or none
};

}  // namespace fdpreserve

#endif  // FDPRESERVE_REACH_INDEX_H_
