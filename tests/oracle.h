// A plain, step-by-step transcription of the tool's definition: the readers,
// the echo, the list operations, the closure and the preservation test, with
// no shortcut of any kind. Slow on purpose; the tests check the real code
// against it.
#ifndef FDPRESERVE_TESTS_ORACLE_H_
#define FDPRESERVE_TESTS_ORACLE_H_

#include <iosfwd>
#include <string>
#include <vector>

#include "fdpreserve.h"

namespace oracle {

using fdpreserve::attr_list;
using fdpreserve::decomposition;
using fdpreserve::dep;
using fdpreserve::dep_list;

attr_list read_rel(std::string s);
decomposition read_rels(std::istream& in);
dep_list read_dep(std::string t);
dep_list read_deps(std::istream& in);

// The report for the bytes of an input file, echo loop as written: read a
// line while the stream is not at its end.
std::string report(const std::string& input, bool preserved);

attr_list unio(attr_list a, attr_list b);
attr_list uniostr(attr_list a, std::string s);
attr_list metszet(attr_list a, attr_list b);
bool resze(attr_list a, attr_list b);
bool eleme(std::string s, attr_list a);
dep_list minusz(dep_list l, dep d);
attr_list lezart(dep_list f, attr_list x);
// Z grown from x sub-schema by sub-schema, sweep after sweep, until a sweep
// adds nothing (megorzi's inner loop).
attr_list grow(decomposition d, dep_list f, attr_list x);
bool megorzi(decomposition d, dep_list f);
// The chase as the textbooks run it: a tableau of one row per sub-schema over
// every name of d and f, "a" where the sub-schema holds the name and a value
// of the row's own elsewhere; each dependency, for each pair of rows that
// agree on its left side, makes their right values one ("a" if either is,
// in the whole column); sweep after sweep until nothing changes. Lossless
// when some row is all "a".
bool lossless_join(decomposition d, dep_list f);

// Schema r (a set of names) under the closure of f, from the definitions,
// subset by subset: a superkey's closure holds all of r; a key is a
// superkey with no smaller one inside; a prime name is in a key. BCNF: every
// X -> A that holds in r (X within r, A in r and not in X, A in X's
// closure) has a superkey X; 3NF: or a prime A; 2NF: no prime-free A
// follows from a proper part of a key. form is the highest of 1 to 4
// (BCNF) that r is in.
struct normal_form {
  std::vector<attr_list> keys;  // each sorted, the list sorted
  attr_list prime;              // sorted
  int form = 1;
};
bool superkey(const attr_list& r, const dep_list& f, const attr_list& x);
normal_form normal_form_of(attr_list r, const dep_list& f);

}  // namespace oracle

#endif  // FDPRESERVE_TESTS_ORACLE_H_
