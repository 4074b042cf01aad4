/*
 * Reads sub-schemas and dependencies from text, builds the echoed report, and decides
 * preservation, lossless join and normal forms directly on lists of strings. read_rels stops just
 * past the first empty line, so it has to run before read_deps on the same stream. megorzi calls
 * grow for each dependency and grow calls lezart for closures; the normal-form search tests
 * subsets with lezart too, while lossless_join runs its own chase.
 */
#include "oracle.h"

#include <algorithm>
#include <istream>
#include <limits>
#include <sstream>
#include <vector>

namespace oracle {

namespace {

// getline, with a CR right before the LF taken as part of the line end.
bool get_line(std::istream& in, std::string& line) {
  if (!std::getline(in, line)) return false;
  // eof is set when the last line has no LF, so a CR at the very end of the input stays in the
  // line.
  if (!in.eof() && !line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

}  // namespace

// Empty names are kept: "A,,B" gives three names and "A," gives two.
attr_list read_rel(std::string s) {
  attr_list result;
  while (s.find(',') != std::string::npos) {
    const std::size_t comma = s.find(',');
    result.push_back(s.substr(0, comma));
    s = s.substr(comma + 1);
  }
  result.push_back(s);
  return result;
}

decomposition read_rels(std::istream& in) {
  decomposition result;
  std::string line;
  if (!get_line(in, line)) line.clear();
  while (!line.empty()) {
    result.push_back(oracle::read_rel(line));
    // A getline that starts at the end of input fails without touching line, so without the clear
    // the last sub-schema would be read for ever.
    if (!get_line(in, line)) line.clear();
  }
  return result;
}

// "A,B->C,D" gives A,B->C and A,B->D. A word with neither '-' nor '>' serves as both sides, so "A"
// gives A->A. An empty right side gives no dependency, and a trailing comma adds no empty name,
// unlike in read_rel.
dep_list read_dep(std::string t) {
  std::string left =
      t.find('-') == std::string::npos ? t : t.substr(0, t.find('-'));
  std::string right =
      t.find('>') == std::string::npos ? t : t.substr(t.find('>') + 1);
  dep d;
  dep_list result;
  while (!left.empty()) {
    const std::size_t comma = left.find(',');
    d.lhs.push_back(comma == std::string::npos ? left : left.substr(0, comma));
    left = comma == std::string::npos ? std::string() : left.substr(comma + 1);
  }
  while (!right.empty()) {
    const std::size_t comma = right.find(',');
    d.rhs = comma == std::string::npos ? right : right.substr(0, comma);
    right =
        comma == std::string::npos ? std::string() : right.substr(comma + 1);
    result.push_back(d);
  }
  return result;
}

dep_list read_deps(std::istream& in) {
  dep_list result;
  std::string word;
  while (in >> word) {
    for (const dep& d : oracle::read_dep(word)) result.push_back(d);
    if (!in.eof()) in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return result;
}

std::string report(const std::string& input, bool preserved) {
  std::istringstream echo(input);
  std::string out;
  std::string line;
  // The end shows only once a read runs into it, so input that ends in LF echoes one more, empty
  // line.
  while (!echo.eof()) {
    get_line(echo, line);
    out += line;
    out += '\n';
  }
  out += '\n';
  if (!preserved) out += "nem ";
  out += "fuggosegorzo\n";
  return out;
}

attr_list unio(attr_list a, attr_list b) {
  attr_list result = a;
  for (const std::string& s : b) {
    if (!oracle::eleme(s, a)) result.push_back(s);
  }
  return result;
}

attr_list uniostr(attr_list a, std::string s) {
  if (!oracle::eleme(s, a)) a.push_back(s);
  return a;
}

attr_list metszet(attr_list a, attr_list b) {
  attr_list result;
  for (const std::string& s : b) {
    if (oracle::eleme(s, a)) result.push_back(s);
  }
  return result;
}

bool resze(attr_list a, attr_list b) {
  for (const std::string& s : a) {
    if (!oracle::eleme(s, b)) return false;
  }
  return true;
}

bool eleme(std::string s, attr_list a) {
  for (const std::string& x : a) {
    if (x == s) return true;
  }
  return false;
}

// Drops every copy of d. Left sides are compared in order, so B,A->C stays when A,B->C goes.
dep_list minusz(dep_list l, dep d) {
  dep_list result;
  for (const dep& x : l) {
    if (!(x.lhs == d.lhs && x.rhs == d.rhs)) result.push_back(x);
  }
  return result;
}

attr_list lezart(dep_list f, attr_list x) {
  dep_list w = f;
  attr_list z = x;
  for (;;) {
    const attr_list old = z;
    std::size_t k = 0;
    while (k < w.size()) {
      // Tested against old, so a name gained in this sweep counts from the next one. With B->C
      // listed before A->B and x = A, the first sweep adds B, the second C, and the third ends the
      // loop.
      if (oracle::resze(w[k].lhs, old)) {
        z = oracle::uniostr(z, w[k].rhs);
        w = oracle::minusz(w, w[k]);
      } else {
        // Not advanced after a removal, as the next dependency has moved into place k.
        ++k;
      }
    }
    if (z == old) return z;
  }
}

attr_list grow(decomposition d, dep_list f, attr_list x) {
  attr_list z = x;
  for (;;) {
    const attr_list old = z;
    for (const attr_list& r : d) {
      // Here z feeds the next sub-schema at once: with sub-schemas A,B and B,C, dependencies A->B
      // and B->C, and x = A, one sweep gains B from the first and C from the second.
      const attr_list p = oracle::metszet(z, r);
      const attr_list y = oracle::lezart(f, p);
      const attr_list q = oracle::metszet(y, r);
      z = oracle::unio(z, q);
    }
    if (z == old) return z;
  }
}

bool megorzi(decomposition d, dep_list f) {
  for (const dep& fd : f) {
    if (!oracle::eleme(fd.rhs, oracle::grow(d, f, fd.lhs))) return false;
  }
  return true;
}

bool lossless_join(decomposition d, dep_list f) {
  // Name by name: unio keeps the repeats within its second list.
  attr_list names;
  for (const attr_list& r : d)
    for (const std::string& n : r) names = oracle::uniostr(names, n);
  // column scans without a bound, so names found only in f must be listed too.
  for (const dep& fd : f) {
    for (const std::string& n : fd.lhs) names = oracle::uniostr(names, n);
    names = oracle::uniostr(names, fd.rhs);
  }
  std::vector<std::vector<std::string>> t(d.size());
  for (std::size_t i = 0; i < d.size(); ++i) {
    for (const std::string& n : names) {
      // Appended piece by piece: GCC 12 warns wrongly about operator+ here.
      std::string own = "b";
      own += std::to_string(i);
      own += '.';
      own += n;
      t[i].push_back(oracle::eleme(n, d[i]) ? std::string("a") : own);
    }
  }
  auto column = [&](const std::string& n) {
    std::size_t c = 0;
    while (names[c] != n) ++c;
    return c;
  };
  // Each change removes one value from a column for good, so the sweeps end.
  for (bool changed = true; changed;) {
    changed = false;
    for (const dep& fd : f) {
      for (std::size_t i = 0; i < t.size(); ++i) {
        for (std::size_t j = i + 1; j < t.size(); ++j) {
          bool agree = true;
          for (const std::string& n : fd.lhs)
            agree = agree && t[i][column(n)] == t[j][column(n)];
          const std::size_t c = column(fd.rhs);
          if (!agree || t[i][c] == t[j][c]) continue;
          const std::string keep = t[j][c] == "a" ? t[j][c] : t[i][c];
          const std::string drop = keep == t[i][c] ? t[j][c] : t[i][c];
          // Earlier steps may have spread drop to other rows, which must stay equal to this one.
          for (auto& row : t) {
            if (row[c] == drop) row[c] = keep;
          }
          changed = true;
        }
      }
    }
  }
  for (const auto& row : t) {
    bool all = true;
    for (const std::string& v : row) all = all && v == "a";
    if (all) return true;
  }
  return false;
}

bool superkey(const attr_list& r, const dep_list& f, const attr_list& x) {
  return oracle::resze(r, oracle::lezart(f, x));
}

normal_form normal_form_of(attr_list r, const dep_list& f) {
  // The bit masks and the size comparison with keys below need each name once.
  std::sort(r.begin(), r.end());
  r.erase(std::unique(r.begin(), r.end()), r.end());
  const std::size_t n = r.size();
  auto subset = [&](std::size_t m) {
    attr_list x;
    for (std::size_t i = 0; i < n; ++i)
      if ((m >> i) & 1) x.push_back(r[i]);
    return x;
  };
  normal_form out;
  for (std::size_t m = 0; m < (std::size_t{1} << n); ++m) {
    if (!superkey(r, f, subset(m))) continue;
    // Leaving out one name at a time is enough: adding names to a superkey gives a superkey, so a
    // smaller one inside would show up here.
    bool minimal = true;
    for (std::size_t i = 0; i < n; ++i)
      if (((m >> i) & 1) && superkey(r, f, subset(m & ~(std::size_t{1} << i))))
        minimal = false;
    if (minimal) out.keys.push_back(subset(m));
  }
  std::sort(out.keys.begin(), out.keys.end());
  for (const attr_list& k : out.keys)
    for (const std::string& a : k)
      if (!oracle::eleme(a, out.prime)) out.prime.push_back(a);
  std::sort(out.prime.begin(), out.prime.end());
  bool bcnf = true, third = true, second = true;
  for (std::size_t m = 0; m < (std::size_t{1} << n); ++m) {
    const attr_list x = subset(m);
    const attr_list z = oracle::lezart(f, x);
    const bool super = oracle::resze(r, z);
    bool part_of_key = false;
    for (const attr_list& k : out.keys)
      if (oracle::resze(x, k) && x.size() < k.size()) part_of_key = true;
    for (const std::string& a : r) {
      if (oracle::eleme(a, x) || !oracle::eleme(a, z) || super) continue;
      bcnf = false;
      if (!oracle::eleme(a, out.prime)) {
        third = false;
        if (part_of_key) second = false;
      }
    }
  }
  // second falls only with third, and third only with bcnf, so the first failure found from below
  // decides. For r = A,B,C with A->B the key is A,C; B is not prime and follows from A alone,
  // which gives 1.
  out.form = !second ? 1 : !third ? 2 : !bcnf ? 3 : 4;
  return out;
}

}  // namespace oracle
