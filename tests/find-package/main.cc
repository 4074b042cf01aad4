#include <fdpreserve.h>

#include <cstdio>

int main() {
  const fdpreserve::decomposition d{{"A", "B"}, {"B", "C"}};
  const fdpreserve::dep_list f{{{"A"}, "B"}, {{"B"}, "C"}, {{"A"}, "C"}};
  const bool preserved = fdpreserve::megorzi(d, f);
  // The installed library explains too: A->C is kept in two steps.
  fdpreserve::explainer why(d, f);
  const fdpreserve::dependency_explanation x = why.explain(2);
  if (!fdpreserve::lost_dependencies(d, f).empty() || x.steps.size() != 2) {
    return 2;
  }
  std::puts(preserved ? "fuggosegorzo" : "nem fuggosegorzo");
  return preserved ? 0 : 1;
}
