#include "reach_index.h"

#include "buckets.h"

namespace fdpreserve {

namespace {

// Edges as adjacency lists in one array: begin[u] .. begin[u + 1] index
// the targets of u's edges in items.
buckets<std::uint32_t> adjacency(
    std::size_t nodes,
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& edges) {
  return make_buckets<std::uint32_t>(nodes, [&](auto&& emit) {
    for (const auto& e : edges) emit(e.first, e.second);
  });
}

}  // namespace

reach_index::reach_index(std::size_t n,
                         std::vector<std::pair<attr_id, attr_id>> edges,
                         parts kept)
    : component_(n, 0) {
  buckets<std::uint32_t> graph = adjacency(n, edges);
  std::vector<std::pair<attr_id, attr_id>>().swap(edges);
  std::uint32_t components = 0;
  {
    // Pearce's space-efficient form of Tarjan's algorithm, with explicit
    // stacks: one number per node (component_ itself) instead of an index
    // and a low-link. 0 is a node not reached yet; a node on the way has
    // its visit's rank, lowered to the lowest rank it reaches (ranks are
    // reused as nodes leave); a node whose component is done holds
    // n - that component's number, above every rank on the way, so an
    // edge to a done component never lowers one. Components come out in
    // reverse topological order: every edge leads to a component numbered
    // no higher.
    std::vector<std::uint32_t>& rank = component_;
    struct frame {
      std::uint32_t node, at;  // at: its next edge in graph.items
    };
    std::vector<frame> calls;             // as deep as the longest path
    std::vector<bool> lowered(n, false);  // reaches a lower rank: no root
    std::vector<std::uint32_t> stack;     // left, not yet in a component
    std::uint32_t next_rank = 1;
    auto done = static_cast<std::uint32_t>(n);  // n - the next component
    for (std::uint32_t root = 0; root < n; ++root) {
      if (rank[root] != 0) continue;
      rank[root] = next_rank++;
      calls.push_back({root, graph.begin[root]});
      while (!calls.empty()) {
        frame& f = calls.back();
        const std::uint32_t v = f.node;
        if (f.at < graph.begin[v + 1]) {
          const std::uint32_t w = graph.items[f.at];
          if (rank[w] == 0) {
            rank[w] = next_rank++;
            calls.push_back({w, graph.begin[w]});  // f is stale now
            continue;
          }
          if (rank[w] < rank[v]) {
            rank[v] = rank[w];
            lowered[v] = true;
          }
          ++f.at;
          continue;
        }
        if (!lowered[v]) {
          --next_rank;
          while (!stack.empty() && rank[v] <= rank[stack.back()]) {
            rank[stack.back()] = done;
            stack.pop_back();
            --next_rank;
          }
          rank[v] = done--;
          ++components;
        } else {
          stack.push_back(v);
        }
        calls.pop_back();
      }
    }
    for (std::uint32_t& c : component_) c = static_cast<std::uint32_t>(n) - c;
  }
  if (kept == parts::components) return;

  // The condensation, and a depth-first forest over it from the components
  // that come first in topological order (the highest numbers), so that a
  // chain is one path of the forest.
  const buckets<std::uint32_t> down =
      make_buckets<std::uint32_t>(components, [&](auto&& emit) {
        for (std::uint32_t u = 0; u < n; ++u) {
          for (std::uint32_t v : graph[u]) {
            if (component_[u] != component_[v]) {
              emit(component_[u], component_[v]);
            }
          }
        }
      });
  graph = {};
  enter_.assign(components, no_id);
  // Until a component is left, leave_ holds its next edge in down.items.
  leave_.assign(components, 0);
  std::uint32_t clock = 0;
  std::vector<std::uint32_t> walk;
  for (std::uint32_t root = components; root-- > 0;) {
    if (enter_[root] != no_id) continue;
    enter_[root] = clock++;
    leave_[root] = down.begin[root];
    walk.push_back(root);
    while (!walk.empty()) {
      const std::uint32_t c = walk.back();
      if (leave_[c] < down.begin[c + 1]) {
        const std::uint32_t d = down.items[leave_[c]++];
        if (enter_[d] == no_id) {
          enter_[d] = clock++;
          leave_[d] = down.begin[d];
          walk.push_back(d);
        }
        continue;
      }
      leave_[c] = clock++;
      walk.pop_back();
    }
  }
}

}  // namespace fdpreserve
