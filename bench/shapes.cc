// Benchmark input files of given shapes (bench/gen.cc writes them; the
// work-counting tests read them). The same arguments always give the same
// bytes.
//
// Shapes, by SHAPE SIZE:
//   chain N      sub-schemas {Ai,Ai+1}, dependencies Ai->Ai+1 and N shortcuts
//   embedded M   M dependencies, each with a sub-schema of exactly its names
//   prefixed N   N names that share a 40-byte prefix: sub-schemas {Pi,Pi+1}
//                and dependencies Pi->Pi+1 (the cost of interning names)
//   derived M    a hidden base over 200 names, ~100 sub-schemas made of its
//                dependencies, the base and M dependencies derivable from it
//   lost M       derived M with one sub-schema dropped
//   onelost M    derived M and one lost dependency X->L, L a sub-schema
//                of its own
//   manylost M   derived M in which every tenth dependency X->L is lost: L
//                is one of 100 more names, each a sub-schema of its own, and
//                past the first 5,000 dependencies X is the left side of
//                one of the first 500 lost ones
//   derivedkey M, lostkey M, manylostkey M
//                derived, lost and manylost with one more sub-schema: the
//                names on no right side (a key), so that a lossless-join
//                test must go past its two quick answers
//   collide N    a sub-schema of 2N names (A0...), then N two-name sub-schemas
//                whose sets share their slot in an exact-set table hashed
//                without a seed, each with its dependency: a table that an
//                input can aim at grows quadratic here
//   path N       sub-schemas {Ai,Ai+1,Di}, Ai->Ai+1, then Aj->A0 for j = 2..N
//                in this order: each needs a growth back along the path
//   pathlost N   path N and a last dependency that no growth reaches
//   hub N        a key K in N sub-schemas {K,Si,Di} with K<->Si, and N/2
//                cycles A->B->C->A over {A,B},{B,C}, each C tied to K
//   keyeq N      N names each equivalent to a key K through {K,Si}, and N
//                dependencies Si,Sj->Sk
//   longword N   one sub-schema and the one word X0,...->B0,... of 2N names
//   prepass N    rules X->C1->...->CN and X->E1...EN inside sub-schemas, and
//                2N+1 cheap two-name dependencies derived from them
//   dups N       a chain of N and N copies of A0->A(N-1)
//   oneword N    the sub-schema A and N lines "A" (each A->A)
//   samedep N    the sub-schema A,B and N lines "A->B"
//   manysteps N  near the growth's worst case: one lost growth steps N
//                sub-schemas {C,Qi}, Qi derived from C,Y but Y not among
//                them, each step closing C through a chain of N
//   names N      N distinct names in relation lines, and one dependency
//   laststep N   manysteps N with the lost dependency C->L last: the
//                tests before it are preserved
//   keyall N     a key K on every left side: sub-schemas {K,Ai,Ai+1} with
//                K,Ai->Ai+1, and tests K,Ai->Ai+2 (a tenant column)
//   keyfirst N   {K,Qi} with K->Qi listed first, then N/2 cycles
//                K,Aj->Bj->Cj->Aj over {K,Aj,Bj},{K,Bj,Cj}: each test
//                K,Cj->Aj grows from a name in N sub-schemas
//   keytests N   a key K in N sub-schemas {K,Bi} with K->Bi, and N
//                distinct tests K,Ci->Gi, each through {Bi,Ci,Gi,Wi} with
//                Bi,Ci->Gi->Wi: a closure from K would walk all the Bi
//   bigschema N  one sub-schema of N names with a chain through them, and a
//                test whose growth walks the chain and is lost
//   projection N one sub-schema of N names A0... whose dependencies all go
//                through names outside it, Ai->Bi and Bi,Ai+1->Ai+2 (a
//                cycle): its projection must be found from the closure
//   chainlost N  a chain of N with one lost dependency per link, each
//                reaching the rest of the chain
//   crafted N    N names of the same length that differ only in pairs of
//                blocks built to cancel in a multiply-and-xor-shift hash
//   nogain N     a textbook cycle whose C is in N more sub-schemas {C,Qi}
//                listed first, Qi derivable but not from C, C leading into a
//                chain of N: each of them is stepped, with one closure of C
//   echo BYTES   one sub-schema and BYTES of commented dependency lines
//   blank BYTES  BYTES line ends and nothing else
//   longline BYTES  one relation line A,B,A,B,... of BYTES bytes
//   textbook     the five-line example
#include "shapes.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

std::mt19937_64 rng;
std::string output;  // of the shape being made

std::size_t below(std::size_t n) {
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
}

// Names are "A" and a number, or a long shared prefix and a number.
std::string name_prefix = "A";

std::string name(std::size_t i) {
  std::string n = name_prefix;
  n += std::to_string(i);
  return n;
}

struct fd {
  std::vector<std::size_t> lhs;
  std::size_t rhs;
};

std::string join(const std::vector<std::size_t>& ids) {
  std::string s;
  for (std::size_t k = 0; k < ids.size(); ++k) {
    if (k > 0) s += ',';
    s += name(ids[k]);
  }
  return s;
}

void write(std::vector<std::vector<std::size_t>> schemas, std::vector<fd> deps,
           bool shuffle_deps = true) {
  std::shuffle(schemas.begin(), schemas.end(), rng);
  if (shuffle_deps) std::shuffle(deps.begin(), deps.end(), rng);
  std::string out;
  for (auto& r : schemas) {
    std::shuffle(r.begin(), r.end(), rng);
    out += join(r) + "\n";
  }
  out += "\n";
  for (const fd& d : deps) out += join(d.lhs) + "->" + name(d.rhs) + "\n";
  output += out;
}

// The same as write(), with sub-schemas, names and dependencies in the
// order given.
void write_in_order(const std::vector<std::vector<std::size_t>>& schemas,
                    const std::vector<fd>& deps) {
  std::string out;
  for (const auto& r : schemas) out += join(r) + "\n";
  out += "\n";
  for (const fd& d : deps) out += join(d.lhs) + "->" + name(d.rhs) + "\n";
  output += out;
}

// k distinct ids below n.
std::vector<std::size_t> pick(std::size_t n, std::size_t k) {
  std::vector<std::size_t> ids;
  while (ids.size() < k) {
    const std::size_t a = below(n);
    if (std::find(ids.begin(), ids.end(), a) == ids.end()) ids.push_back(a);
  }
  return ids;
}

void chain(std::size_t n) {
  std::vector<std::vector<std::size_t>> schemas;
  std::vector<fd> deps;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    schemas.push_back({i, i + 1});
    deps.push_back({{i}, i + 1});
  }
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t i = below(n - 1);
    deps.push_back({{i}, i + 1 + below(n - 1 - i)});
  }
  write(schemas, deps);
}

void pairs(std::size_t n) {
  std::vector<std::vector<std::size_t>> schemas;
  std::vector<fd> deps;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    schemas.push_back({i, i + 1});
    deps.push_back({{i}, i + 1});
  }
  write(schemas, deps);
}

void embedded(std::size_t m) {
  const std::size_t names = std::max<std::size_t>(
      4, static_cast<std::size_t>(2 * std::sqrt(static_cast<double>(m))));
  std::vector<std::vector<std::size_t>> schemas;
  std::vector<fd> deps;
  for (std::size_t k = 0; k < m; ++k) {
    std::vector<std::size_t> ids = pick(names, 2 + below(3));
    schemas.push_back(ids);
    const std::size_t rhs = ids.back();
    ids.pop_back();
    deps.push_back({ids, rhs});
  }
  write(schemas, deps);
}

constexpr std::size_t derived_names = 200;
using attr_set = std::bitset<derived_names>;

attr_set closure(const std::vector<fd>& base, attr_set z) {
  for (bool grew = true; grew;) {
    grew = false;
    for (const fd& d : base) {
      if (z[d.rhs]) continue;
      if (std::all_of(d.lhs.begin(), d.lhs.end(),
                      [&](std::size_t a) { return z[a]; })) {
        z[d.rhs] = true;
        grew = true;
      }
    }
  }
  return z;
}

void derived(std::size_t m, bool drop_one, bool every_tenth_lost = false,
             bool one_lost = false, bool with_key = false) {
  std::vector<fd> base;
  for (std::size_t k = 0; k < 300; ++k) {
    std::vector<std::size_t> ids = pick(derived_names, 2 + below(2));
    const std::size_t rhs = ids.back();
    ids.pop_back();
    base.push_back({ids, rhs});
  }
  // Sub-schemas: the base dependencies' names, three dependencies each.
  std::vector<std::vector<std::size_t>> schemas;
  for (std::size_t k = 0; k < base.size(); k += 3) {
    attr_set s;
    for (std::size_t j = k; j < std::min(k + 3, base.size()); ++j) {
      for (std::size_t a : base[j].lhs) s[a] = true;
      s[base[j].rhs] = true;
    }
    std::vector<std::size_t> r;
    for (std::size_t a = 0; a < derived_names; ++a) {
      if (s[a]) r.push_back(a);
    }
    schemas.push_back(r);
  }
  std::vector<fd> deps = base;
  while (deps.size() < base.size() + m) {
    const std::vector<std::size_t> x = pick(derived_names, 2 + below(3));
    attr_set start;
    for (std::size_t a : x) start[a] = true;
    if (every_tenth_lost && deps.size() % 10 == 0) {
      // Discovered dependencies share left sides: X->A, X->B, ...
      const std::vector<std::size_t>& side =
          deps.size() < base.size() + 5000
              ? x
              : deps[base.size() + 10 * below(500)].lhs;
      deps.push_back({side, derived_names + below(100)});
      continue;
    }
    const attr_set more = closure(base, start) & ~start;
    if (more.none()) continue;
    std::size_t nth = below(more.count());
    for (std::size_t a = 0; a < derived_names; ++a) {
      if (more[a] && nth-- == 0) {
        deps.push_back({x, a});
        break;
      }
    }
  }
  if (every_tenth_lost) {
    for (std::size_t l = 0; l < 100; ++l)
      schemas.push_back({derived_names + l});
  }
  if (one_lost) {
    deps.push_back({pick(derived_names, 3), derived_names});
    schemas.push_back({derived_names});
  }
  if (drop_one) {
    schemas.erase(schemas.begin() +
                  static_cast<std::ptrdiff_t>(below(schemas.size())));
  }
  if (with_key) {
    std::vector<char> on_right(derived_names + 100, 0);
    for (const fd& d : deps) on_right[d.rhs] = 1;
    std::vector<std::size_t> key;
    for (const auto& r : schemas)
      for (std::size_t a : r)
        if (on_right[a] == 0 &&
            std::find(key.begin(), key.end(), a) == key.end())
          key.push_back(a);
    for (const fd& d : deps)
      for (std::size_t a : d.lhs)
        if (on_right[a] == 0 &&
            std::find(key.begin(), key.end(), a) == key.end())
          key.push_back(a);
    schemas.push_back(key);
  }
  write(schemas, deps);
}

// The exact-set hash of the sorted ids {a, b} under seed 0.
std::uint64_t unseeded_hash(std::uint64_t a, std::uint64_t b) {
  std::uint64_t h = 0x9E3779B97F4A7C15u;
  for (std::uint64_t id : {a, b}) {
    h = (h ^ id) * 0xBF58476D1CE4E5B9u;
    h ^= h >> 31;
  }
  h *= 0x94D049BB133111EBu;
  return h ^ (h >> 29);
}

void collide(std::size_t n) {
  const std::size_t names = 2 * n;
  std::size_t slots = 16;
  while (slots < 2 * (n + 1)) slots *= 2;
  std::vector<std::size_t> all(names);
  for (std::size_t i = 0; i < names; ++i) all[i] = i;
  std::string out = join(all) + "\n";
  std::string deps;
  std::size_t found = 0;
  for (std::size_t a = 0; a < names && found < n; ++a) {
    for (std::size_t b = a + 1; b < names && found < n; ++b) {
      if ((unseeded_hash(a, b) & (slots - 1)) != 0) continue;
      out += name(a) + "," + name(b) + "\n";
      deps += name(a) + "->" + name(b) + "\n";
      ++found;
    }
  }
  out += "\n" + deps;
  output += out;
}

void path(std::size_t n, bool lost) {
  // Ai = i, Di = n + 1 + i.
  std::vector<std::vector<std::size_t>> schemas;
  std::vector<fd> deps;
  for (std::size_t i = 0; i < n; ++i) {
    schemas.push_back({i, i + 1, n + 1 + i});
    deps.push_back({{i}, i + 1});
  }
  std::shuffle(deps.begin(), deps.end(), rng);
  for (std::size_t j = 2; j <= n; ++j) deps.push_back({{j}, 0});
  if (lost) {
    schemas.push_back({2 * n + 1, 2 * n + 2});
    deps.push_back({{2 * n + 1}, 2 * n + 2});
    deps.push_back({{0}, 2 * n + 1});
  }
  write(schemas, deps, false);
}

void hub(std::size_t n) {
  // K = 0, Si = 1 + i, Di = 1 + n + i, cycle j: A = 1 + 2n + 3j, B, C.
  std::vector<std::vector<std::size_t>> schemas;
  std::vector<fd> deps;
  for (std::size_t i = 0; i < n; ++i) {
    schemas.push_back({0, 1 + i, 1 + n + i});
    deps.push_back({{0}, 1 + i});
    deps.push_back({{1 + i}, 0});
  }
  for (std::size_t j = 0; j < n / 2; ++j) {
    const std::size_t a = 1 + 2 * n + 3 * j, b = a + 1, c = a + 2;
    schemas.push_back({a, b});
    schemas.push_back({b, c});
    schemas.push_back({c, 0});
    deps.push_back({{a}, b});
    deps.push_back({{b}, c});
    deps.push_back({{c}, a});
    deps.push_back({{c}, 0});
    deps.push_back({{0}, c});
  }
  write(schemas, deps);
}

void keyeq(std::size_t n) {
  std::vector<std::vector<std::size_t>> schemas;
  std::vector<fd> deps;
  for (std::size_t i = 1; i <= n; ++i) {
    schemas.push_back({0, i});
    deps.push_back({{0}, i});
    deps.push_back({{i}, 0});
  }
  for (std::size_t k = 0; k < n; ++k) {
    const std::vector<std::size_t> ids = pick(n, 3);
    deps.push_back({{1 + ids[0], 1 + ids[1]}, 1 + ids[2]});
  }
  write(schemas, deps);
}

void longword(std::size_t n) {
  std::vector<std::size_t> all(2 * n);
  for (std::size_t i = 0; i < 2 * n; ++i) all[i] = i;
  const auto half = static_cast<std::ptrdiff_t>(n);
  std::vector<std::size_t> lhs(all.begin(), all.begin() + half);
  std::vector<std::size_t> rhs(all.begin() + half, all.end());
  std::shuffle(all.begin(), all.end(), rng);
  const std::string out =
      join(all) + "\n\n" + join(lhs) + "->" + join(rhs) + "\n";
  output += out;
}

void prepass(std::size_t n) {
  // X = 0, Ci = i, Ei = n + i.
  std::vector<std::vector<std::size_t>> schemas;
  std::vector<fd> deps;
  schemas.push_back({0, 1});
  deps.push_back({{0}, 1});
  for (std::size_t i = 1; i <= n; ++i) {
    if (i < n) {
      schemas.push_back({i, i + 1});
      deps.push_back({{i}, i + 1});
    }
    schemas.push_back({0, n + i});
    deps.push_back({{0}, n + i});
  }
  for (std::size_t i = 1; i <= n; ++i) {
    deps.push_back({{n + i, 0}, 1});
    deps.push_back({{i, 0}, n + 1});
  }
  deps.push_back({{0, 2 * n}, 1});
  write(schemas, deps);
}

void dups(std::size_t n) {
  std::vector<std::vector<std::size_t>> schemas;
  std::vector<fd> deps;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    schemas.push_back({i, i + 1});
    deps.push_back({{i}, i + 1});
  }
  for (std::size_t k = 0; k < n; ++k) deps.push_back({{0}, n - 1});
  write(schemas, deps);
}

void nogain(std::size_t n) {
  // A = 0, B = 1, C = 2, Y = 3, Qi = 4 + i, Hi = 4 + n + i.
  std::vector<std::vector<std::size_t>> schemas;
  std::vector<fd> deps;
  for (std::size_t i = 0; i < n; ++i) schemas.push_back({2, 4 + i});
  schemas.push_back({2, 4 + n});
  deps.push_back({{2}, 4 + n});
  for (std::size_t i = 0; i + 1 < n; ++i) {
    schemas.push_back({4 + n + i, 5 + n + i});
    deps.push_back({{4 + n + i}, 5 + n + i});
  }
  for (std::size_t i = 0; i < n; ++i) {
    schemas.push_back({3, 4 + i});
    deps.push_back({{3}, 4 + i});
  }
  schemas.push_back({0, 1});
  schemas.push_back({1, 2});
  deps.push_back({{0}, 1});
  deps.push_back({{1}, 2});
  deps.push_back({{2}, 0});
  write_in_order(schemas, deps);
}

void manysteps(std::size_t n) {
  // C = 0, Y = 1, L = 2, M = 3, Qi = 4 + i, Hi = 4 + n + i.
  std::vector<std::vector<std::size_t>> schemas;
  std::vector<fd> deps;
  deps.push_back({{0}, 2});
  for (std::size_t i = 0; i < n; ++i) schemas.push_back({0, 4 + i});
  schemas.push_back({0, 1});
  deps.push_back({{0}, 1});
  schemas.push_back({0, 4 + n});
  deps.push_back({{0}, 4 + n});
  for (std::size_t i = 0; i + 1 < n; ++i) {
    schemas.push_back({4 + n + i, 5 + n + i});
    deps.push_back({{4 + n + i}, 5 + n + i});
  }
  schemas.push_back({2, 3});
  for (std::size_t i = 0; i < n; ++i) deps.push_back({{0, 1}, 4 + i});
  write_in_order(schemas, deps);
}

void laststep(std::size_t n) {
  manysteps(n);
  // Move the first dependency line (C->L) to the end.
  const std::size_t blank = output.find("\n\n") + 2;
  const std::size_t end = output.find('\n', blank) + 1;
  const std::string first = output.substr(blank, end - blank);
  output.erase(blank, end - blank);
  output += first;
}

void keyall(std::size_t n) {
  // K = 0, Ai = 1 + i.
  std::vector<std::vector<std::size_t>> schemas;
  std::vector<fd> deps;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    schemas.push_back({0, 1 + i, 2 + i});
    deps.push_back({{0, 1 + i}, 2 + i});
  }
  for (std::size_t i = 0; i + 2 < n; ++i) deps.push_back({{0, 1 + i}, 3 + i});
  write(schemas, deps);
}

void keyfirst(std::size_t n) {
  // K = 0, Qi = 1 + i, cycle j: A = 1 + n + 3j, B, C.
  std::vector<std::vector<std::size_t>> schemas;
  std::vector<fd> deps;
  for (std::size_t i = 0; i < n; ++i) {
    schemas.push_back({0, 1 + i});
    deps.push_back({{0}, 1 + i});
  }
  for (std::size_t j = 0; j < n / 2; ++j) {
    const std::size_t a = 1 + n + 3 * j, b = a + 1, c = a + 2;
    schemas.push_back({0, a, b});
    schemas.push_back({0, b, c});
    deps.push_back({{0, a}, b});
    deps.push_back({{0, b}, c});
    deps.push_back({{0, c}, a});
  }
  write_in_order(schemas, deps);
}

void keytests(std::size_t n) {
  // K = 0, Bi = 1 + i, Ci = 1 + n + i, Gi = 1 + 2n + i, Wi = 1 + 3n + i.
  std::vector<std::vector<std::size_t>> schemas;
  std::vector<fd> deps;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t b = 1 + i, c = b + n, g = c + n, w = g + n;
    schemas.push_back({0, b});
    schemas.push_back({b, c, g, w});
    deps.push_back({{0}, b});
    deps.push_back({{b, c}, g});
    deps.push_back({{g}, w});
    deps.push_back({{0, c}, g});
  }
  write(schemas, deps);
}

void bigschema(std::size_t n) {
  // Ai = i, T = n, S = n + 1.
  std::vector<std::vector<std::size_t>> schemas(1);
  std::vector<fd> deps;
  for (std::size_t i = 0; i < n; ++i) schemas[0].push_back(i);
  for (std::size_t i = 0; i + 1 < n; ++i) deps.push_back({{i}, i + 1});
  schemas.push_back({n, n + 1});
  deps.push_back({{n + 1}, n});
  deps.push_back({{0}, n});
  write(schemas, deps, false);
}

void projection(std::size_t n) {
  // Ai = i, Bi = n + i.
  std::vector<std::vector<std::size_t>> schemas(1);
  std::vector<fd> deps;
  for (std::size_t i = 0; i < n; ++i) {
    schemas[0].push_back(i);
    deps.push_back({{i}, n + i});
    deps.push_back({{n + i, (i + 1) % n}, (i + 2) % n});
  }
  write(schemas, deps, false);
}

void chainlost(std::size_t n) {
  // Ai = i, Li = n + i.
  std::vector<std::vector<std::size_t>> schemas;
  std::vector<fd> deps;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    schemas.push_back({i, i + 1});
    deps.push_back({{i}, i + 1});
    schemas.push_back({n + i, 2 * n + i});
    deps.push_back({{i}, n + i});
  }
  write(schemas, deps);
}

void crafted(std::size_t n) {
  // Flipping bit 63 of one block and bits 63 and 32 of the next cancels in
  // a hash that mixes each block by an odd multiply and an xor-shift.
  int blocks = 1;
  while ((std::size_t{1} << (blocks - 1)) < n) ++blocks;
  std::string out;
  for (std::size_t mask = 0; mask < n; ++mask) {
    for (int k = 0; k < blocks; ++k) {
      std::uint64_t block = 0x6867666564636261u;  // "abcdefgh"
      if ((mask >> k) & 1) block ^= std::uint64_t{1} << 63;
      if (k > 0 && ((mask >> (k - 1)) & 1)) {
        block ^= (std::uint64_t{1} << 63) | (std::uint64_t{1} << 32);
      }
      for (int b = 0; b < 8; ++b) out += static_cast<char>(block >> (8 * b));
    }
    out += (mask % 8 == 7 || mask + 1 == n) ? '\n' : ',';
  }
  output += out + "\nA->B\n";
}

void names(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += 'n';
    out += std::to_string(i);
    out += (i % 8 == 7 || i + 1 == n) ? '\n' : ',';
  }
  out += "\nn0->n1\n";
  output += out;
}

void echo(std::size_t bytes) {
  std::string out = "A,B,C\n\n";
  const std::string comment(100, '#');
  std::size_t k = 0;
  while (out.size() < bytes) {
    out += (k % 2 ? "A->B " : "B,C->A,B\t") + comment + " line " +
           std::to_string(k) + "\n";
    ++k;
  }
  out.resize(bytes);
  output += out;
}

}  // namespace

namespace fdpreserve_bench {

std::optional<std::string> shape_input(const std::string& shape,
                                       std::size_t size, std::uint64_t seed) {
  rng.seed(seed);
  name_prefix = "A";
  output.clear();
  if (shape == "chain")
    chain(std::max<std::size_t>(size, 2));
  else if (shape == "embedded")
    embedded(size);
  else if (shape == "prefixed") {
    name_prefix = "attribute_with_a_forty_byte_long_prefix_";
    pairs(std::max<std::size_t>(size, 2));
  } else if (shape == "derived")
    derived(size, false);
  else if (shape == "lost")
    derived(size, true);
  else if (shape == "manylost")
    derived(size, false, true);
  else if (shape == "onelost")
    derived(size, false, false, true);
  else if (shape == "derivedkey")
    derived(size, false, false, false, true);
  else if (shape == "lostkey")
    derived(size, true, false, false, true);
  else if (shape == "manylostkey")
    derived(size, false, true, false, true);
  else if (shape == "path" || shape == "pathlost")
    path(std::max<std::size_t>(size, 2), shape == "pathlost");
  else if (shape == "hub")
    hub(std::max<std::size_t>(size, 2));
  else if (shape == "keyeq")
    keyeq(std::max<std::size_t>(size, 3));
  else if (shape == "longword")
    longword(std::max<std::size_t>(size, 1));
  else if (shape == "prepass")
    prepass(std::max<std::size_t>(size, 2));
  else if (shape == "oneword" || shape == "samedep") {
    const std::string line = shape == "oneword" ? "A\n" : "A->B\n";
    output = shape == "oneword" ? "A\n\n" : "A,B\n\n";
    output.reserve(output.size() + size * line.size());
    for (std::size_t i = 0; i < size; ++i) output += line;
  } else if (shape == "dups")
    dups(std::max<std::size_t>(size, 2));
  else if (shape == "nogain")
    nogain(std::max<std::size_t>(size, 1));
  else if (shape == "manysteps")
    manysteps(std::max<std::size_t>(size, 1));
  else if (shape == "laststep")
    laststep(std::max<std::size_t>(size, 1));
  else if (shape == "keyall")
    keyall(std::max<std::size_t>(size, 3));
  else if (shape == "keyfirst")
    keyfirst(std::max<std::size_t>(size, 2));
  else if (shape == "projection")
    projection(std::max<std::size_t>(size, 3));
  else if (shape == "keytests")
    keytests(std::max<std::size_t>(size, 1));
  else if (shape == "bigschema")
    bigschema(std::max<std::size_t>(size, 2));
  else if (shape == "chainlost")
    chainlost(std::max<std::size_t>(size, 2));
  else if (shape == "crafted")
    crafted(std::max<std::size_t>(size, 2));
  else if (shape == "names")
    names(std::max<std::size_t>(size, 2));
  else if (shape == "collide")
    collide(std::max<std::size_t>(size, 1));
  else if (shape == "blank")
    output.assign(size, '\n');
  else if (shape == "longline") {
    std::string line;
    while (line.size() < size) line += "A,B,";
    line.resize(size);
    output = std::move(line);
  } else if (shape == "echo")
    echo(size);
  else if (shape == "textbook")
    output = "A,B\nB,C\n\nA->B\nB->C\n";
  else
    return std::nullopt;
  return std::move(output);
}

}  // namespace fdpreserve_bench
