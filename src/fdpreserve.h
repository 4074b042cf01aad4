// fdpreserve: decides whether a decomposition of a relation schema into
// sub-schemas preserves a set of functional dependencies.
//
// Attribute names are byte strings compared exactly; the empty name is a
// valid name. Attribute lists keep their order and may hold duplicates; the
// analysis treats them as sets. No function modifies its arguments.
#ifndef FDPRESERVE_FDPRESERVE_H_
#define FDPRESERVE_FDPRESERVE_H_

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace fdpreserve {

using attr_list = std::vector<std::string>;
using decomposition = std::vector<attr_list>;

// One functional dependency with a single attribute on its right side.
struct dep {
  attr_list lhs;
  std::string rhs;

  friend bool operator==(const dep&, const dep&) = default;
};

using dep_list = std::vector<dep>;

// ---- Input file readers -------------------------------------------------

// Splits one relation line at every comma: "A,B," gives A, B and the empty
// name; a line without commas gives one name.
attr_list read_rel(const std::string& line);

// Reads relation lines from the stream's position up to and including the
// first empty line (or to the end of the input) and returns one attribute
// list per line. A CR right before an LF belongs to the line end.
decomposition read_rels(std::istream& in);

// Splits one dependency word into one dep per right-side attribute. The left
// side is the text before the first '-' (all of the word when there is none),
// the right side the text after the first '>' (all of the word when there is
// none); a trailing comma on either side adds no name.
dep_list read_dep(const std::string& word);

// Reads the first word of every line from the stream's position to the end of
// the input and returns the deps of all words, in order.
dep_list read_deps(std::istream& in);

// ---- List operations (attribute lists as sets) --------------------------

// a, then each element of b that does not occur in a (tested against a alone,
// so a name twice in b and not in a is appended twice).
attr_list unio(const attr_list& a, const attr_list& b);
// a, with s appended when s does not occur in a.
attr_list uniostr(const attr_list& a, const std::string& s);
// The elements of b that occur in a, in b's order, repetitions kept.
attr_list metszet(const attr_list& a, const attr_list& b);
// True when every element of a occurs in b (true for an empty a).
bool resze(const attr_list& a, const attr_list& b);
// True when s occurs in a.
bool eleme(const std::string& s, const attr_list& a);
// l without every element equal to d, the others in their order.
dep_list minusz(const dep_list& l, const dep& d);

// The closure of x under f: x in its order, followed by each derived
// attribute once, in the order in which pass-by-pass application of f
// derives it (a dep enabled during a pass fires in the next pass, and the
// deps of one pass fire in list order).
attr_list lezart(const dep_list& f, const attr_list& x);

// True when the decomposition d preserves every dependency of f: the right
// attribute of each dependency can be derived from its left side using only
// dependencies that hold inside single sub-schemas. True when f is empty.
// Throws std::length_error when d and f hold 2^32 - 1 names or more.
bool megorzi(const decomposition& d, const dep_list& f);

// ---- Explaining the verdict ------------------------------------------------

// The indices into f of every dependency that d does not preserve, in
// ascending order: empty exactly when megorzi(d, f) is true. Throws as
// megorzi does.
std::vector<std::size_t> lost_dependencies(const decomposition& d,
                                           const dep_list& f);

// One step of a growth from a left side: in sub-schema d[sub_schema], the
// part of the grown set inside it, and attributes of that sub-schema that
// the closure of the part under the whole of f holds and the set did not;
// the set holds them from then on.
struct growth_step {
  std::size_t sub_schema;
  attr_list part;
  attr_list gained;
  // Indices into f of dependencies that, fired in this order from part,
  // add gained (each one's left side in part or added before it), and each
  // needed for that.
  std::vector<std::size_t> by;

  friend bool operator==(const growth_step&, const growth_step&) = default;
};

// How one dependency X->A fares.
struct dependency_explanation {
  enum class kind {
    lost,        // reached: all that growing X through the sub-schemas
                 // reaches, which lacks A
    left_side,   // A is in X
    sub_schema,  // X and A lie inside d[sub_schema] (the first such)
    steps,       // steps: a derivation, the last step gaining A
  };
  kind how = kind::lost;
  attr_list reached;
  std::size_t sub_schema = 0;
  std::vector<growth_step> steps;
};

// The analysis of d and f, kept for explaining dependency after dependency.
// Sets of names (reached, part, gained) hold each name once, in order of
// first appearance in d, then f. d and f must outlive the object and stay
// unchanged.
class explainer {
 public:
  // Analyses every dependency: what megorzi costs, plus a growth per lost
  // left side. Throws as megorzi does.
  explainer(const decomposition& d, const dep_list& f);
  ~explainer();
  explainer(const explainer&) = delete;
  explainer& operator=(const explainer&) = delete;

  // Whether every dependency is preserved (megorzi's verdict).
  bool preserved() const;
  // As lost_dependencies(d, f).
  std::vector<std::size_t> lost() const;
  // Explains f[i]; a derivation is computed on each call, at most the cost
  // of one growth. Throws std::out_of_range when i >= f.size().
  dependency_explanation explain(std::size_t i);

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace fdpreserve

#endif  // FDPRESERVE_FDPRESERVE_H_
