/*
 * Set operations on lists of names, and the closure of a list under dependencies. The arguments
 * are left as they are, and results keep the order in which names were written, without removing
 * the repeats of a list they start from. Most membership tests use hash sets of views, which point
 * into the caller's strings and so hold only while those lists live.
 */
#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "fdpreserve.h"
#include "hash.h"

namespace fdpreserve {

namespace {

using name_set = std::unordered_set<std::string_view, name_hash>;

name_set set_of(const attr_list& names) {
  return name_set(names.begin(), names.end());
}

}  // namespace

attr_list unio(const attr_list& a, const attr_list& b) {
  const name_set in_a = set_of(a);
  attr_list result = a;
  // in_a does not grow with the result, so {A} and {B, B} give {A, B, B}.
  for (const std::string& s : b) {
    if (!in_a.contains(s)) result.push_back(s);
  }
  return result;
}

attr_list uniostr(const attr_list& a, const std::string& s) {
  attr_list result = a;
  if (!eleme(s, a)) result.push_back(s);
  return result;
}

attr_list metszet(const attr_list& a, const attr_list& b) {
  const name_set in_a = set_of(a);
  attr_list result;
  // Order and repeats come from b: {A, B} and {B, C, A} give {B, A}.
  std::copy_if(b.begin(), b.end(), std::back_inserter(result),
               [&](const std::string& s) { return in_a.contains(s); });
  return result;
}

bool resze(const attr_list& a, const attr_list& b) {
  const name_set in_b = set_of(b);
  return std::all_of(a.begin(), a.end(),
                     [&](const std::string& s) { return in_b.contains(s); });
}

bool eleme(const std::string& s, const attr_list& a) {
  return std::find(a.begin(), a.end(), s) != a.end();
}

dep_list minusz(const dep_list& l, const dep& d) {
  dep_list result;
  std::copy_if(l.begin(), l.end(), std::back_inserter(result),
               [&](const dep& x) { return !(x == d); });
  return result;
}

// Pass by pass, as the definition goes, but without rescanning: each dep
// counts the left-side attributes it still misses, and an attribute derived
// in one pass enables, for the next pass, the deps it completes.
attr_list lezart(const dep_list& f, const attr_list& x) {
  std::unordered_map<std::string_view, std::uint32_t, name_hash> ids;
  auto id = [&](std::string_view name) {
    return ids.try_emplace(name, static_cast<std::uint32_t>(ids.size()))
        .first->second;
  };
  for (const std::string& name : x) id(name);
  std::vector<std::uint32_t> rhs(f.size());
  std::vector<std::vector<std::uint32_t>> lhs(f.size());
  for (std::size_t i = 0; i < f.size(); ++i) {
    for (const std::string& name : f[i].lhs) lhs[i].push_back(id(name));
    std::sort(lhs[i].begin(), lhs[i].end());
    lhs[i].erase(std::unique(lhs[i].begin(), lhs[i].end()), lhs[i].end());
    rhs[i] = id(f[i].rhs);
  }

  // This must follow the loops that hand out ids: the size is final, and the lookups below add no
  // name.
  std::vector<char> in_z(ids.size(), 0);
  for (const std::string& name : x) in_z[ids[name]] = 1;
  std::vector<std::uint32_t> missing(f.size(), 0);
  std::vector<std::vector<std::uint32_t>> waiting(ids.size());
  std::vector<std::uint32_t> ready;
  for (std::uint32_t i = 0; i < f.size(); ++i) {
    for (std::uint32_t a : lhs[i]) {
      if (!in_z[a]) {
        ++missing[i];
        waiting[a].push_back(i);
      }
    }
    if (missing[i] == 0) ready.push_back(i);
  }

  attr_list z = x;
  std::vector<std::uint32_t> added;
  while (!ready.empty()) {
    // Keeps input order within a pass, as the waiting lists deliver deps by attribute. From A with
    // C->D, B->E, A->B, A->C, the first pass adds B and C and readies deps 1 and 0; sorted, they
    // add D before E.
    std::sort(ready.begin(), ready.end());
    added.clear();
    for (std::uint32_t i : ready) {
      // An attribute enters added at most once, and none of x does, so missing[i] falls once per
      // distinct left attribute, reaches 0 only once, and the loop ends.
      if (!in_z[rhs[i]]) {
        in_z[rhs[i]] = 1;
        z.push_back(f[i].rhs);
        added.push_back(rhs[i]);
      }
    }
    ready.clear();
    for (std::uint32_t a : added) {
      for (std::uint32_t i : waiting[a]) {
        if (--missing[i] == 0) ready.push_back(i);
      }
    }
  }
  return z;
}

}  // namespace fdpreserve
