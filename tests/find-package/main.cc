#include <fdpreserve.h>

#include <cstdio>

int main() {
  const fdpreserve::decomposition d{{"A", "B"}, {"B", "C"}};
  const fdpreserve::dep_list f{{{"A"}, "B"}, {{"B"}, "C"}};
  const bool preserved = fdpreserve::megorzi(d, f);
  std::puts(preserved ? "fuggosegorzo" : "nem fuggosegorzo");
  return preserved ? 0 : 1;
}
