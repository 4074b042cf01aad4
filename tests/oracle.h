// A plain, step-by-step transcription of the tool's definition: the readers,
// the echo, the list operations, the closure and the preservation test, with
// no shortcut of any kind. Slow on purpose; the tests check the real code
// against it.
#ifndef FDPRESERVE_TESTS_ORACLE_H_
#define FDPRESERVE_TESTS_ORACLE_H_

#include <iosfwd>
#include <string>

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

}  // namespace oracle

#endif  // FDPRESERVE_TESTS_ORACLE_H_
