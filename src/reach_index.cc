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
                         const std::vector<std::pair<attr_id, attr_id>>& edges,
                         parts kept)
    : component_(n, no_id) {
  std::uint32_t components = 0;
  {
    buckets<std::uint32_t> graph = adjacency(n, edges);
    // Tarjan's algorithm with explicit stacks. A node is on the stack while
    // it has an index but no component. Components come out in reverse
    // topological order: every edge leads to a component numbered no
    // higher. graph.begin[v] doubles as v's cursor over its edges, so the
    // end of v's list is kept in end_of.
    std::vector<std::uint32_t> index(n, no_id);
    std::vector<std::uint32_t> low(n, 0);
    std::vector<std::uint32_t> end_of(graph.begin.begin() + 1,
                                      graph.begin.end());
    std::vector<std::uint32_t> stack;
    std::vector<std::uint32_t> calls;
    stack.reserve(n);
    calls.reserve(n);
    std::uint32_t next_index = 0;
    for (std::uint32_t root = 0; root < n; ++root) {
      if (index[root] != no_id) continue;
      calls.push_back(root);
      index[root] = low[root] = next_index++;
      stack.push_back(root);
      while (!calls.empty()) {
        const std::uint32_t v = calls.back();
        if (graph.begin[v] < end_of[v]) {
          const std::uint32_t w = graph.items[graph.begin[v]++];
          if (index[w] == no_id) {
            index[w] = low[w] = next_index++;
            stack.push_back(w);
            calls.push_back(w);
          } else if (component_[w] == no_id && index[w] < low[v]) {
            low[v] = index[w];
          }
          continue;
        }
        if (low[v] == index[v]) {
          std::uint32_t w = 0;
          do {
            w = stack.back();
            stack.pop_back();
            component_[w] = components;
          } while (w != v);
          ++components;
        }
        calls.pop_back();
        if (!calls.empty() && low[v] < low[calls.back()]) {
          low[calls.back()] = low[v];
        }
      }
    }
  }
  if (kept == parts::components) return;

  // The condensation, and a depth-first forest over it from the components
  // that come first in topological order (the highest numbers), so that a
  // chain is one path of the forest.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> dag;
  for (const auto& e : edges) {
    const std::uint32_t a = component_[e.first];
    const std::uint32_t b = component_[e.second];
    if (a != b) dag.push_back({a, b});
  }
  buckets<std::uint32_t> down = adjacency(components, dag);
  std::vector<std::pair<std::uint32_t, std::uint32_t>>().swap(dag);
  std::vector<std::uint32_t> end_of(down.begin.begin() + 1, down.begin.end());
  enter_.assign(components, no_id);
  leave_.assign(components, 0);
  std::uint32_t clock = 0;
  std::vector<std::uint32_t> walk;
  for (std::uint32_t root = components; root-- > 0;) {
    if (enter_[root] != no_id) continue;
    enter_[root] = clock++;
    walk.push_back(root);
    while (!walk.empty()) {
      const std::uint32_t c = walk.back();
      if (down.begin[c] < end_of[c]) {
        const std::uint32_t d = down.items[down.begin[c]++];
        if (enter_[d] == no_id) {
          enter_[d] = clock++;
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
