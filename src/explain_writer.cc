/*
 * Writes the explanation of a verdict, either as text for a terminal or as one JSON object.
 * write_explanation chooses a form and drives it in a fixed order: head, warnings, lost
 * dependencies, then the derivations, join, normal forms and repair that were asked for, and the
 * end. Both forms append to the buffer of one sink, which passes it to the caller's callback
 * whenever it has grown large, so the order of calls is the order of the output. Names travel as
 * ids and become bytes only on writing, through helpers that escape them for JSON or for a
 * terminal. The two functions at the end reuse the terminal helpers for single strings.
 */
#include "explain_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <concepts>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "format.h"
#include "report.h"
#include "warnings.h"

namespace fdpreserve {

namespace {

// Appends n in decimal, without the temporary string of std::to_string.
template <std::unsigned_integral N>
void append_number(std::string& out, N n) {
  // The largest 64-bit value, 18446744073709551615, has 20 digits, so to_chars cannot run out of
  // room. It writes no terminator, which is why the end pointer is passed to append.
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

// Appends a byte as two lowercase hex digits.
void append_hex(std::string& out, unsigned char b) {
  // The high half comes first: 0x9C gives "9c".
  constexpr char digits[] = "0123456789abcdef";
  out += digits[b >> 4];
  out += digits[b & 15];
}

}  // namespace

// Walks the bytes one sequence at a time. The first byte fixes the length and, for E0, ED, F0 and
// F4, a narrower range for the second byte. The empty string counts as valid.
bool is_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  // The bound is tested before the byte is read, so a sequence cut off by the end of the input
  // fails instead of reading past it.
  auto cont = [&](std::size_t k, unsigned char lo = 0x80,
                  unsigned char hi = 0xBF) {
    return k < n && s[k] >= lo && s[k] <= hi;
  };
  while (i < n) {
    const unsigned char c = s[i];
    std::size_t len = 0;
    bool ok = false;
    if (c < 0x80) {
      len = 1;
      ok = true;
    } else if (c >= 0xC2 && c <= 0xDF) {
      // C0 and C1 are left out of this range because they could only encode values below 0x80,
      // which have a one-byte form.
      len = 2;
      ok = cont(i + 1);
    } else if (c == 0xE0) {
      len = 3;
      // After E0 a second byte below A0 would encode a value below U+0800 in three bytes, an
      // overlong form.
      ok = cont(i + 1, 0xA0) && cont(i + 2);
    } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
      len = 3;
      ok = cont(i + 1) && cont(i + 2);
    } else if (c == 0xED) {
      len = 3;
      // ED followed by A0 to BF would encode the surrogates U+D800 to U+DFFF, which UTF-8
      // excludes.
      ok = cont(i + 1, 0x80, 0x9F) && cont(i + 2);
    } else if (c == 0xF0) {
      len = 4;
      // After F0 a second byte below 90 would encode a value below U+10000, again an overlong
      // form.
      ok = cont(i + 1, 0x90) && cont(i + 2) && cont(i + 3);
    } else if (c >= 0xF1 && c <= 0xF3) {
      len = 4;
      ok = cont(i + 1) && cont(i + 2) && cont(i + 3);
    } else if (c == 0xF4) {
      len = 4;
      // F4 8F BF BF is U+10FFFF, the last code point; a larger second byte would go beyond it.
      ok = cont(i + 1, 0x80, 0x8F) && cont(i + 2) && cont(i + 3);
    }
    // A first byte in no branch (80 to C1, F5 to FF) leaves ok false and ends here too, so i never
    // advances by a len of 0.
    if (!ok) return false;
    i += len;
  }
  return true;
}

// A JSON string can't carry arbitrary bytes, so bytes that are not UTF-8 become an object instead:
// the single byte FF is written as {"hex": "ff"}. A reader of the output has to accept either
// shape wherever a name or a word stands.
void append_json_bytes(std::string& out, std::string_view bytes) {
  if (!is_utf8(bytes)) {
    out += "{\"hex\": \"";
    for (char c : bytes) {
      const auto b = static_cast<unsigned char>(c);
      append_hex(out, b);
    }
    out += "\"}";
    return;
  }
  out += '"';
  for (char c : bytes) {
    // Compared as unsigned: where char is signed, the bytes of a multi-byte character would be
    // negative and pass the test for being below 0x20.
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (b < 0x20 || b == 0x7F) {
      out += "\\u00";
      append_hex(out, b);
    } else {
      // Bytes from 0x80 up are copied one by one, which keeps multi-byte characters whole because
      // the string was checked as UTF-8 above.
      out += c;
    }
  }
  out += '"';
}

namespace {

// Collects output and hands it on in pieces of about 64 KiB.
class sink {
 public:
  // Keeps a reference to the callback, which therefore has to outlive the sink.
  explicit sink(const std::function<void(std::string_view)>& write)
      : write_(write) {}
  // Callers hold this reference across flushes. It stays good because flush empties the same
  // string and never replaces it.
  std::string& out() { return buffer_; }
  // Hands on what is collected once it is large.
  void maybe_flush() {
    // Tested only when a form calls it, so a piece can be larger than this. Loops over items call
    // it on each turn to keep the buffer from growing with the whole output.
    if (buffer_.size() >= 65536) flush();
  }
  void flush() {
    // The callback gets a view of the buffer, which is cleared right after, so it has to use or
    // copy the bytes before it returns. It is not called for an empty buffer.
    if (!buffer_.empty()) write_(buffer_);
    buffer_.clear();
  }

 private:
  const std::function<void(std::string_view)>& write_;
  std::string buffer_;
};

// Lists sets in the order in which their names first appear in the input
// (source_map::rank): the sub-schema lines, then the dependency lines.
class input_order {
 public:
  explicit input_order(const source_map& map) : map_(map) {}
  // ids in that order; valid until the next call.
  std::span<const attr_id> operator()(std::span<const attr_id> ids) {
    // Nothing to sort, so the caller's own span comes back. The result may thus view either the
    // argument or sorted_, and both must stay unchanged while it is in use.
    if (ids.size() < 2) return ids;
    sorted_.assign(ids.begin(), ids.end());
    sort(sorted_);
    return sorted_;
  }
  // Puts ids in that order.
  void sort(std::vector<attr_id>& ids) const {
    // Works on the caller's vector and leaves sorted_ alone, so it can be used on a const
    // input_order.
    std::sort(ids.begin(), ids.end(), [&](attr_id a, attr_id b) {
      return map_.rank(a) < map_.rank(b);
    });
  }

 private:
  const source_map& map_;
  std::vector<attr_id> sorted_;
};

// Calls name(bytes) for each name of the key to add, in input order, those
// that no dependency has last.
template <class Name>
void for_each_key_name(const key_repair& key, input_order& order,
                       std::span<const std::string_view> names, Name&& name) {
  // The loop walks the buffer inside order, so name must not call order itself: that would
  // overwrite the ids still to come.
  for (attr_id a : order(key.key)) name(names[a]);
  for (std::string_view left_out : key.left_out) name(left_out);
}

// What both forms say, in their own words.
class form {
 public:
  virtual ~form() = default;
  struct head {
    std::size_t sub_schemas, dependencies, lost;
    bool preserved;
  };
  struct dependency {
    // A word with several right names stands for several dependencies. They share word and lhs and
    // differ in rhs: A->B,C gives one with B and one with C.
    source_map::word word;
    std::span<const attr_id> lhs;
    attr_id rhs;
  };
  // What a lost dependency's growth reaches: names (in input order), and
  // with line > 0 also all that the growth of line line's dependency
  // reaches.
  struct reached {
    // 0 means that names is the whole set. Otherwise the full set is the union of names and what
    // was reached on that line, and names may be empty when the two are equal.
    std::uint32_t line;
    std::span<const attr_id> names;
  };
  // Comes first, and end comes last. Each begin_ call precedes the items of its section, and join,
  // normal_forms and repair follow all such sections, since the JSON form closes its open list
  // there.
  virtual void begin(const head& h) = 0;
  virtual void begin_warnings() = 0;
  // A warning said count times (about the same text, in the same words),
  // at lines: the first few of them.
  virtual void warning(const warning& w, std::size_t count,
                       std::span<const std::uint32_t> lines) = 0;
  virtual void begin_lost() = 0;
  virtual void lost(const dependency& d, const reached& r) = 0;
  virtual void begin_kept() = 0;
  virtual void kept_left_side(const dependency& d) = 0;
  virtual void kept_inside(const dependency& d, schema_id home) = 0;
  // The dependency of id d, for the steps that name their dependencies.
  using dependency_of = std::function<dependency(dep_id)>;
  virtual void kept_steps(const dependency& d,
                          std::span<const derivation_step> steps,
                          const dependency_of& dep) = 0;
  virtual void join(const lossless_result& r, const dependency_of& dep) = 0;
  virtual void normal_forms(const normal_form_report& r,
                            const dependency_of& dep) = 0;
  // key: when the join was asked for and is lossy.
  virtual void repair(const repair_plan& plan, const key_repair* key,
                      const dependency_of& dep) = 0;
  virtual void end() = 0;
};

constexpr std::string_view verdict_of(bool preserved) {
  return preserved ? verdict_preserved : verdict_not_preserved;
}

std::string_view left_text(const source_map::word& w) {
  return format::split_word(w.text).left;
}

// The length of a UTF-8 control at the start of s that a terminal would act
// on: a C1 control (U+0080 to U+009F) or a bidirectional one (U+061C,
// U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069); 0 for none.
std::size_t control_at(std::string_view s) {
  // Past the end this gives 0, which matches none of the tests below, so a sequence cut short is
  // not taken for a control.
  auto at = [&](std::size_t i) {
    return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u;
  };
  // For the lead byte C2 the second byte equals the code point, so 80 to 9F are exactly the C1
  // controls.
  if (at(0) == 0xC2 && at(1) >= 0x80 && at(1) <= 0x9F) return 2;
  if (at(0) == 0xD8 && at(1) == 0x9C) return 2;
  // E2 80 8E and 8F are U+200E and U+200F; E2 80 AA to AE are U+202A to U+202E.
  if (at(0) == 0xE2 && at(1) == 0x80 &&
      (at(2) == 0x8E || at(2) == 0x8F || (at(2) >= 0xAA && at(2) <= 0xAE)))
    return 3;
  if (at(0) == 0xE2 && at(1) == 0x81 && at(2) >= 0xA6 && at(2) <= 0xA9)
    return 3;
  return 0;
}

// Appends bytes for a terminal, so that what is quoted can neither end the
// output line, move the cursor nor turn the text around, and two byte strings
// never look alike: a backslash as \\ (unless backslash_as_is), CR and LF as
// \r and \n, other C0 controls and DEL as \xNN, C1 and bidirectional
// controls as \uNNNN.
void append_shown(std::string& out, std::string_view bytes,
                  bool backslash_as_is = false) {
  // Per byte: 1 when it stands for itself, 2 when it is a backslash (which
  // does unless escaped), 0 when it may start an escape.
  static constexpr std::array<std::uint8_t, 256> plain = [] {
    // C2, D8 and E2 are the first bytes that control_at looks for. If it learns another sequence,
    // that first byte has to become 0 here as well, or the quick path below would append the
    // control unescaped. A 0 only sends the string to the slow loop: a dash such as E2 80 93 still
    // comes out unchanged.
    std::array<std::uint8_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b) {
      t[b] = (b >= 0x20 || b == '\t') && b != 0x7F && b != 0xC2 && b != 0xD8 &&
                     b != 0xE2
                 ? 1
                 : 0;
    }
    t['\\'] = 2;
    return t;
  }();
  // Most names need no escape: appended in one piece.
  if (std::all_of(bytes.begin(), bytes.end(), [&](char c) {
        // One byte that may need an escape sends the whole string to the loop below. For an empty
        // string all_of is true and nothing is appended.
        const std::uint8_t p = plain[static_cast<unsigned char>(c)];
        return p == 1 || (p == 2 && backslash_as_is);
      })) {
    out += bytes;
    return;
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    const auto b = static_cast<unsigned char>(c);
    // Tested before the single-byte cases, because a control of two or three bytes has to be taken
    // as a unit; its bytes alone would fall through to the last branch and be copied.
    if (const std::size_t n = control_at(bytes.substr(i)); n > 0) {
      // The code point of the two or three bytes, as four hex digits.
      const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
      const unsigned cp =
          n == 2 ? ((b & 0x1Fu) << 6) | (b1 & 0x3Fu)
                 : ((b & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) |
                       (static_cast<unsigned char>(bytes[i + 2]) & 0x3Fu);
      out += "\\u";
      append_hex(out, static_cast<unsigned char>(cp >> 8));
      append_hex(out, static_cast<unsigned char>(cp & 0xFF));
      // The loop's own ++i accounts for the remaining byte of the sequence.
      i += n - 1;
    } else if (c == '\\' && !backslash_as_is) {
      // Doubling it keeps a name that holds a backslash and an n apart from one that holds a line
      // feed, which is written as \n.
      out += "\\\\";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if ((b < 0x20 && c != '\t') || b == 0x7F) {
      out += "\\x";
      append_hex(out, b);
    } else {
      out += c;
    }
  }
}

// Appends a name as append_shown does; the empty name as "", so that {} is
// the empty set and {""} the set of the empty name.
void append_name(std::string& out, std::string_view name) {
  if (name.empty()) {
    out += "\"\"";
  } else {
    append_shown(out, name);
  }
}

// The verdict line of the lossless-join test: name(out) appends the name
// that no sub-schema holds, schema(out) the sub-schema that decides.
template <class Name, class Schema>
void append_join_head(std::string& o, const lossless_result& r, Name&& name,
                      Schema&& schema) {
  // Shared by the text form and lossless_line, which differ in how they show a sub-schema. name is
  // called only for uncovered, and schema only for key_preserved and a chase that succeeds, so the
  // fields those callbacks read matter in these cases alone.
  o += r.lossless ? "lossless: " : "lossy: ";
  using reason = lossless_result::reason;
  switch (r.by) {
    case reason::uncovered:
      name(o);
      o += " is in no sub-schema, so the join has no such column";
      break;
    case reason::not_all_held:
      o += "no sub-schema holds every name that no dependency has";
      break;
    case reason::no_key:
      o += "no sub-schema's closure holds every name";
      break;
    case reason::key_preserved:
      schema(o);
      o += " is a key, and the decomposition preserves the dependencies";
      break;
    case reason::chase:
      // The chase is the one reason here that can end either way; the wording of the others
      // already implies the verdict.
      if (r.lossless) {
        o += "the chase makes the row of ";
        schema(o);
        o += " all a's in ";
        append_number(o, r.chase_steps);
        o += r.chase_steps == 1 ? " step" : " steps";
      } else {
        o += "the chase ends with no row all a's";
      }
      break;
  }
  // The line is complete with its newline, so callers add none.
  o += '\n';
}

// The form for people. Each entry begins with a word that says what it is, so sections need no
// headings. The helpers append to the same buffer as their callers, and so a call to title, set or
// schema in the middle of a sentence puts its text right there.
class text_form : public form {
 public:
  // hints: whether each lost dependency gets the sub-schema that would keep
  // it (not when the repairs come).
  text_form(sink& s, const interned_input& in,
            std::span<const std::string_view> names, const source_map& map,
            bool hints)
      : s_(s), in_(in), names_(names), map_(map), hints_(hints), order_(map) {}

  // Gives a line such as "3 sub-schemas, 1 dependency, 0 lost: " and then the verdict.
  void begin(const head& h) override {
    std::string& o = s_.out();
    count(h.sub_schemas, "sub-schema", "sub-schemas");
    o += ", ";
    count(h.dependencies, "dependency", "dependencies");
    o += ", ";
    append_number(o, h.lost);
    o += " lost: ";
    o += verdict_of(h.preserved);
    o += '\n';
  }
  void begin_warnings() override {}
  // The type is qualified because inside this class the plain name warning means this method.
  void warning(const fdpreserve::warning& w, std::size_t count,
               std::span<const std::uint32_t> lines) override {
    std::string& o = s_.out();
    o += "warning: line ";
    append_number(o, w.line);
    o += ": ";
    o += kind_message(w.kind);
    o += ": \"";
    append_shown(o, w.text);
    o += '"';
    if (!w.did_you_mean.empty()) {
      o += " (did you mean \"";
      append_name(o, w.did_you_mean);
      o += "\"?)";
    }
    if (count > 1) {
      o += ", ";
      append_number(o, count);
      o += " times: lines ";
      for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) o += ", ";
        append_number(o, lines[i]);
      }
      // lines holds just the first few occurrences: 7 of them with 5 lines kept end in ", ...".
      if (count > lines.size()) o += ", ...";
    }
    o += '\n';
    s_.maybe_flush();
  }
  void begin_lost() override {}
  // Says what the growth of the left side reaches and that the right name is missing from it,
  // then, with hints on, what would keep the dependency.
  void lost(const dependency& d, const reached& r) override {
    std::string& o = s_.out();
    o += "lost ";
    title(d);
    o += "\n  growing ";
    set(d.lhs);
    o += " through the sub-schemas reaches ";
    if (r.line > 0) {
      o += "what line ";
      append_number(o, r.line);
      o += " reaches";
      // Empty when the line referred to reaches exactly the same set; then there is nothing to
      // add.
      if (!r.names.empty()) {
        o += ", and ";
        set_in_order(r.names);
      }
    } else {
      // write_lost has already sorted these names, so they skip the sort that set would do.
      set_in_order(r.names);
    }
    o += ", without ";
    append_name(o, names_[d.rhs]);
    o += '\n';
    if (hints_) {
      // Not a sub-schema with a new column: such a name is most often
      // mistyped.
      if (held_.empty()) held_ = held_names(in_);
      // The right name is tried first, then the left names, and the search stops at the first that
      // no sub-schema holds. One such name is enough to withhold the suggestion.
      attr_id new_column = held_[d.rhs] ? no_id : d.rhs;
      for (attr_id a : d.lhs) {
        if (new_column == no_id && !held_[a]) new_column = a;
      }
      if (new_column != no_id) {
        o += "  nothing is suggested: ";
        in_no_sub_schema(new_column);
      } else {
        o += "  a sub-schema holding ";
        // The right name can't already be among the left ones, as such a dependency is trivially
        // kept and never gets here. The union therefore has no duplicate.
        std::vector<attr_id> both(d.lhs.begin(), d.lhs.end());
        both.push_back(d.rhs);
        set(both);
        o += " would keep it";
      }
      o += '\n';
    }
    s_.maybe_flush();
  }
  void begin_kept() override {}
  void kept_left_side(const dependency& d) override {
    std::string& o = s_.out();
    o += "kept ";
    title(d);
    o += ": ";
    append_name(o, names_[d.rhs]);
    o += " is in its left side\n";
    s_.maybe_flush();
  }
  void kept_inside(const dependency& d, schema_id home) override {
    std::string& o = s_.out();
    o += "kept ";
    title(d);
    o += ": inside ";
    schema(home);
    o += '\n';
    s_.maybe_flush();
  }
  // Writes one numbered line per step, from 1. A step either closes a part within a sub-schema or
  // points to the derivation of another dependency.
  void kept_steps(const dependency& d, std::span<const derivation_step> steps,
                  const dependency_of& dep) override {
    std::string& o = s_.out();
    o += "kept ";
    title(d);
    o += ":\n";
    for (std::size_t i = 0; i < steps.size(); ++i) {
      o += "  ";
      append_number(o, i + 1);
      o += ". ";
      // For such a step, schema and by are not read. The word "above" in the text relies on the
      // derivation referred to having been written earlier.
      if (steps[i].as_for != no_id) {
        o += "as for ";
        title(dep(steps[i].as_for));
        o += " above: ";
        set(steps[i].part);
        o += " adds ";
        set(steps[i].gained);
        o += '\n';
        s_.maybe_flush();
        continue;
      }
      schema(steps[i].schema);
      o += ": closing ";
      set(steps[i].part);
      o += " adds ";
      set(steps[i].gained);
      // by may be empty, in which case the line ends after the names gained.
      for (std::size_t k = 0; k < steps[i].by.size(); ++k) {
        o += k == 0 ? ", by " : "; ";
        title(dep(steps[i].by[k]));
      }
      o += '\n';
      s_.maybe_flush();
    }
  }
  // The callback for the sub-schema ignores its string argument because schema appends to the
  // sink's buffer, which is the very string passed in.
  void join_head(const lossless_result& r) {
    append_join_head(
        s_.out(), r, [&](std::string& o) { append_name(o, names_[r.name]); },
        [&](std::string&) { schema(r.row); });
  }
  void join(const lossless_result& r, const dependency_of& dep) override {
    join_head(r);
    std::string& o = s_.out();
    using reason = lossless_result::reason;
    // Tested before the plain lossless case, since a preserved key also means a lossless join but
    // is shown by a closure and has no chase steps to list.
    if (r.by == reason::key_preserved) {
      o += "  closing it under the dependencies, each of which adds a name:\n";
      for (std::size_t i = 0; i < r.closure.size(); ++i) {
        o += "  ";
        append_number(o, i + 1);
        o += ". ";
        title(dep(r.closure[i]));
        o += '\n';
        s_.maybe_flush();
      }
    } else if (r.lossless) {
      // The only lossless verdict left at this point is that of the chase, so steps is what proves
      // it.
      o += "  the tableau: row i holds a in the names of sub-schema i and a "
           "value of its own elsewhere\n";
      for (std::size_t i = 0; i < r.steps.size(); ++i) {
        const chase_step& step = r.steps[i];
        const dependency d = dep(step.dep);
        o += "  ";
        append_number(o, i + 1);
        o += ". ";
        title(d);
        o += ": rows ";
        // Ids count from 0 and the output from 1, so that row i of the tableau belongs to
        // sub-schema i as the reader counts them.
        append_number(o, index_of(step.row) + 1);
        o += " and ";
        append_number(o, index_of(step.other) + 1);
        o += " agree on ";
        set(d.lhs);
        o += ", so they agree on ";
        append_name(o, names_[d.rhs]);
        o += '\n';
        s_.maybe_flush();
      }
    } else if (r.by == reason::not_all_held) {
      // Names the two sub-schemas that prove the loss: the one that holds the most of the names
      // outside all dependencies, and another that holds one it lacks. No rule of the chase can
      // ever equate values in such a column.
      o += "  ";
      schema(r.row);
      o += " holds the most of them (";
      append_number(o, r.most_left_out);
      o += "), but not ";
      append_name(o, r.left_out_name);
      o += ", which ";
      schema(r.other);
      o += " holds; no dependency can give a row a in such a column\n";
    } else if (r.by != reason::uncovered) {
      // Reached for no_key and for a chase that fails. An uncovered name needs no more than the
      // head line and is excluded by the condition.
      o += "  a counterexample, a relation that satisfies every dependency and "
           "whose projections join to the row of a's, which it does not "
           "hold:\n";
      for (std::size_t i = 0; i < r.rows.size(); ++i) {
        const counterexample_row& row = r.rows[i];
        o += "  row ";
        append_number(o, i + 1);
        // Several sub-schemas can stand for one row of the counterexample, and then all their
        // numbers are listed.
        o += row.schemas.size() == 1 ? " (sub-schema " : " (sub-schemas ";
        for (std::size_t k = 0; k < row.schemas.size(); ++k) {
          if (k > 0) o += ',';
          append_number(o, index_of(row.schemas[k]) + 1);
        }
        // With all_but set, agrees holds the exceptions: {X} then means an a in every name except
        // X. Reading it without the flag would turn the row around.
        o += row.all_but ? "): a in every name but " : "): a in ";
        set(row.agrees);
        if (row.left_out) {
          o += " and in the names of sub-schema ";
          // Uses the first sub-schema of the row, so a row with left_out set must list at least
          // one.
          append_number(o, index_of(row.schemas.front()) + 1);
          o += " that no dependency has";
        }
        // A symbol such as b2 marks a value that is neither a nor the row's own: rows showing the
        // same symbol in the same name agree there.
        for (const auto& [a, symbol] : row.shared) {
          o += ", b";
          append_number(o, symbol);
          o += " in ";
          append_name(o, names_[a]);
        }
        o += ", a value of its own elsewhere\n";
        s_.maybe_flush();
      }
    }
  }
  void normal_forms(const normal_form_report& r,
                    const dependency_of& dep) override {
    std::string& o = s_.out();
    o += "the relation ";
    names_with(r.relation_names, r.relation_left_out);
    normal_form_of(r.relation, r.relation_left_out, dep);
    // r.schemas and r.left_out run in parallel, one entry per sub-schema in the order of their
    // ids.
    for (std::size_t i = 0; i < r.schemas.size(); ++i) {
      using outcome = schema_normal_form::outcome;
      if (r.schemas[i].how == outcome::run_past_budget) {
        // Once the run's bound is spent, every sub-schema after is the
        // same: one line for them all.
        std::size_t last = i;
        // Extends last over the run of equal outcomes. If entries 3 to 8 ran past the budget, the
        // text says "sub-schemas 4 to 9", i becomes 8 and the loop goes on with entry 9.
        while (last + 1 < r.schemas.size() &&
               r.schemas[last + 1].how == outcome::run_past_budget) {
          ++last;
        }
        // A run of one falls through to the ordinary line, which shows the sub-schema itself.
        if (last > i) {
          o += "sub-schemas " + std::to_string(i + 1) + " to " +
               std::to_string(last + 1);
          // For this outcome the method writes one message that depends on nothing in the entry,
          // so the first stands for the whole run.
          normal_form_of(r.schemas[i], r.left_out[i], dep);
          i = last;
          continue;
        }
      }
      schema(static_cast<schema_id>(i));
      normal_form_of(r.schemas[i], r.left_out[i], dep);
    }
  }
  // Has up to three parts: sub-schemas to add for the lost dependencies, those that can't be
  // repaired, and what to do about the join.
  void repair(const repair_plan& plan, const key_repair* key,
              const dependency_of& dep) override {
    std::string& o = s_.out();
    if (!plan.added.empty()) {
      o += "to keep the lost dependencies, add ";
      count(plan.added.size(), "sub-schema", "sub-schemas");
      o += " (checked: with ";
      o += plan.added.size() == 1 ? "it " : "them ";
      // lost_after counts what stays lost even with the additions; these are the dependencies the
      // text calls "below" and lists next.
      if (plan.lost_after == 0) {
        o += "nothing is lost";
      } else {
        o += "only ";
        count(plan.lost_after, "dependency", "dependencies");
        o += " below ";
        o += plan.lost_after == 1 ? "is" : "are";
        o += " lost";
      }
      o += "; dropping a name from one loses a dependency it keeps; chosen "
           "greedily, so fewer may do):\n";
      for (const added_sub_schema& a : plan.added) {
        o += "  ";
        set(a.names);
        for (std::size_t k = 0; k < a.keeps.size(); ++k) {
          o += k == 0 ? ", for " : "; ";
          title(dep(a.keeps[k]));
          s_.maybe_flush();
        }
        o += '\n';
      }
    }
    for (const unrepaired& u : plan.not_repaired) {
      o += "not repaired: ";
      title(dep(u.dep));
      o += ": ";
      in_no_sub_schema(u.name);
      o += '\n';
      s_.maybe_flush();
    }
    if (key == nullptr) return;
    // Nothing is added for the join in two cases: the sub-schemas added above already make it
    // lossless, or some name is in no sub-schema and no key is offered.
    if (!key->added) {
      if (key->join.lossless) {
        o += "with ";
        o += plan.added.size() == 1 ? "it" : "them";
        o += ", the join is lossless too (checked)\n";
      } else {
        o += "the join stays lossy: ";
        in_no_sub_schema(key->join.name);
        o += '\n';
      }
      return;
    }
    o += "to make the join lossless, add {";
    bool first = true;
    for_each_key_name(*key, order_, names_, [&](std::string_view name) {
      if (!first) o += ',';
      first = false;
      append_name(o, name);
      // A key can hold very many names, so the buffer is checked after each one and not just at
      // the end of the line.
      s_.maybe_flush();
    });
    o += "}, a key (checked: ";
    // The key is checked together with the planned sub-schemas. A join with a key may still be
    // lossy when some dependencies stay lost, and the text says so instead of promising success.
    o += key->join.lossless ? "the join is then lossless"
                            : "the join is still lossy, since dependencies "
                              "are lost";
    o += key->reduced ? "; no name can be dropped from it)\n"
                      : "; not reduced: the reduction went past its bound "
                        "of " +
                            std::to_string(key_reduction_budget) +
                            " steps, so a name may be dropped)\n";
  }
  void end() override {}

 private:
  // {ids, then more}.
  void names_with(std::span<const attr_id> ids,
                  std::span<const std::string_view> more) {
    std::string& o = s_.out();
    o += '{';
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (i > 0) o += ',';
      append_name(o, names_[ids[i]]);
    }
    for (std::size_t i = 0; i < more.size(); ++i) {
      // A comma is needed before the first extra name only if ids came before it: no ids and X, Y
      // give {X,Y}, while A with X gives {A,X}.
      if (i > 0 || !ids.empty()) o += ',';
      append_name(o, more[i]);
    }
    o += '}';
  }
  // Writes the left names in the order the view has them, without sorting them into input order as
  // set does.
  void held(held_view d) {
    std::string& o = s_.out();
    for (std::size_t i = 0; i < d.lhs.size(); ++i) {
      if (i > 0) o += ',';
      append_name(o, names_[d.lhs[i]]);
    }
    o += "->";
    append_name(o, names_[d.rhs]);
  }
  // After "the relation {...}" or "sub-schema N {...}": its normal form,
  // keys, cover and witnesses, a line each.
  void normal_form_of(const schema_normal_form& s,
                      std::span<const std::string_view> left_out,
                      const dependency_of& dep) {
    // The first three outcomes give one line and return. What follows is reached only for a schema
    // that was analysed, perhaps without a decided normal form.
    std::string& o = s_.out();
    using outcome = schema_normal_form::outcome;
    if (s.how == outcome::too_many_names) {
      o += ": not analysed: " + std::to_string(s.names) +
           " names of dependencies, more than " +
           std::to_string(max_projected_names) + "\n";
      return;
    }
    if (s.how == outcome::past_budget) {
      o += ": not analysed: its closures went past " +
           std::to_string(normal_form_budget) + " steps\n";
      return;
    }
    if (s.how == outcome::run_past_budget) {
      o += ": not analysed: the schemas before used up the run's " +
           std::to_string(normal_form_run_budget) + " steps of closures\n";
      return;
    }
    o += ": ";
    if (s.how == outcome::not_decided) {
      if (!s.keys_complete) {
        // A witness against BCNF holds even when the list of keys is incomplete, but 3NF and 2NF
        // depend on which names are prime and so on every key.
        o += s.witnesses.empty() ? "not decided"
                                 : "not BCNF; 3NF and 2NF not decided";
        o += ": more than " + std::to_string(max_listed_keys) +
             " keys, or past " + std::to_string(normal_form_budget) +
             " steps finding them\n";
      } else {
        o += "not decided: its tests went past " +
             std::to_string(normal_form_budget) + " steps\n";
      }
    } else {
      o += name_of(s.form);
      if (s.form != normal_form::boyce_codd) {
        o += ", not ";
        // Names the next stronger form by adding 1, which relies on the enumerators being ordered
        // from weakest to strongest with boyce_codd last. The test above keeps the sum within the
        // enumeration.
        o += name_of(static_cast<normal_form>(static_cast<int>(s.form) + 1));
      }
      o += '\n';
    }
    // The singular is used only if the search finished: one key found so far may not be the only
    // one.
    o += s.keys.size() == 1 && s.keys_complete ? "  key: " : "  keys: ";
    if (s.keys.size() < s.key_count) {
      o += std::to_string(s.keys.size()) + " of " +
           std::to_string(s.key_count) + " listed: ";
    }
    for (std::size_t k = 0; k < s.keys.size(); ++k) {
      if (k > 0) o += ", ";
      // Names that no dependency has can't be derived from others, so they belong to every key.
      // They are kept apart from the ids and appended here, and to the prime names below for the
      // same reason.
      names_with(s.keys[k], left_out);
      s_.maybe_flush();
    }
    if (!s.keys_complete) o += ", and maybe more";
    // A name is prime if some key holds it, so the list can be given only once all keys are known.
    if (s.keys_complete) {
      o += " (prime: ";
      names_with(s.prime, left_out);
      o += ')';
    }
    o += '\n';
    if (!s.cover_listed) {
      o += "  what holds: more than " +
           std::to_string(max_projected_candidates) +
           " dependencies with reduced left sides, so no minimal cover is "
           "listed\n";
    } else if (s.cover.empty()) {
      o += "  what holds: nothing but the trivial\n";
    } else {
      o += "  what holds (a minimal cover): ";
      for (std::size_t k = 0; k < s.cover.size(); ++k) {
        if (k > 0) o += "; ";
        held(s.cover[k]);
        s_.maybe_flush();
      }
      o += '\n';
      // A second pass over the cover, so that the cover itself stays on one line and the
      // derivations follow beneath it.
      for (const held_view d : s.cover) by(d, dep);
    }
    for (const nf_witness& w : s.witnesses) {
      o += "  ";
      held(w.dep.view());
      o += " breaks ";
      o += name_of(w.breaks);
      o += ": ";
      names_with(w.dep.lhs, {});
      // A breach of 2NF is shown with the key whose part the left side is; for the others it is
      // enough that the left side is no superkey.
      if (w.breaks == normal_form::second) {
        o += " is part of the key ";
        names_with(w.key, left_out);
        o += ", so no superkey";
      } else {
        o += " is no superkey";
      }
      o += " (its closure here is ";
      names_with(w.closure, {});
      o += ')';
      // BCNF asks only that the left side be a superkey. 3NF and 2NF are broken only if the right
      // name is also in no key, so that is said for them alone.
      if (w.breaks != normal_form::boyce_codd) {
        o += ", and ";
        append_name(o, names_[w.dep.rhs]);
        o += " is in no key";
      }
      o += '\n';
      by(w.dep.view(), dep);
      s_.maybe_flush();
    }
  }
  // With derivations: how the input's dependencies give d.
  void by(held_view d, const dependency_of& dep) {
    if (d.by.empty()) return;
    std::string& o = s_.out();
    o += "    ";
    held(d);
    o += " follows from ";
    for (std::size_t k = 0; k < d.by.size(); ++k) {
      if (k > 0) o += ", ";
      title(dep(d.by[k]));
    }
    o += '\n';
    s_.maybe_flush();
  }
  // Says that name a is in no sub-schema.
  void in_no_sub_schema(attr_id a) {
    std::string& o = s_.out();
    o += '"';
    // The quotes are already written here, so append_name, which shows an empty name as a pair of
    // quotes, would double them.
    append_shown(o, names_[a]);
    o += "\" is in no sub-schema (probably mistyped)";
  }
  void count(std::size_t n, const char* one, const char* many) {
    append_number(s_.out(), n);
    s_.out() += ' ';
    s_.out() += n == 1 ? one : many;
  }
  // "X->A (line N: "WORD")", the left side as written.
  void title(const dependency& d) {
    std::string& o = s_.out();
    append_shown(o, left_text(d.word));
    o += "->";
    append_name(o, names_[d.rhs]);
    o += " (line ";
    append_number(o, d.word.line);
    o += ": \"";
    append_shown(o, d.word.text);
    o += "\")";
  }
  // Sorts in the shared buffer of order_, and the result is written out before the next call can
  // overwrite it. Use set_in_order for ids that are sorted already.
  void set(std::span<const attr_id> ids) { set_in_order(order_(ids)); }
  void set_in_order(std::span<const attr_id> ids) { names_with(ids, {}); }
  // A sub-schema with its line; a long line is shown once, and later
  // mentions point back to it, so that the output does not repeat a large
  // sub-schema for each dependency it holds.
  void schema(schema_id r) {
    std::string& o = s_.out();
    const std::size_t i = index_of(r);
    o += "sub-schema ";
    append_number(o, i + 1);
    // Found in O(100): a long line is written out once.
    const std::optional<std::string_view> short_line =
        map_.relation_line_within(i, 100);
    if (!short_line) {
      // Sized on the first long line, so inputs with short lines alone never pay for it.
      if (long_shown_.empty()) long_shown_.resize(map_.relation_line_count());
      if (long_shown_[i] != 0) {
        // The number of a sub-schema is also its line number, as sub-schema lines open the input.
        o += " (line ";
        append_number(o, i + 1);
        o += ", shown above)";
        return;
      }
      long_shown_[i] = 1;
    }
    o += " {";
    // Shows the line as written, in its own order, and not the interned set of ids.
    append_shown(o, short_line ? *short_line : map_.relation_line(i));
    o += '}';
  }

  sink& s_;
  const interned_input& in_;
  std::span<const std::string_view> names_;
  const source_map& map_;
  // False when a repair plan follows, which makes its own suggestions for the lost dependencies.
  const bool hints_;
  input_order order_;
  std::vector<char> held_;        // per name: whether a sub-schema has it
  std::vector<char> long_shown_;  // per sub-schema with a long line
};

// The form for programs. The top object stays open from begin to end, and in_list_ and first_
// record whether an array is open in it and whether that array has an item yet, which decides the
// commas and brackets. The helpers fields and held leave their object open so that callers can add
// members; each caller has to write the closing brace.
class json_form : public form {
 public:
  json_form(sink& s, std::span<const std::string_view> names,
            const source_map& map)
      : s_(s), names_(names), order_(map) {}

  // Ends without a comma or a brace: every later section starts with its own comma, and end closes
  // the object.
  void begin(const head& h) override {
    std::string& o = s_.out();
    o += "{\"verdict\": \"";
    o += verdict_of(h.preserved);
    o += "\", \"preserving\": ";
    o += h.preserved ? "true" : "false";
    o += ", \"sub_schemas\": ";
    append_number(o, h.sub_schemas);
    o += ", \"dependencies\": ";
    append_number(o, h.dependencies);
    o += ", \"lost_count\": ";
    append_number(o, h.lost);
  }
  void begin_warnings() override { list("warnings"); }
  void warning(const fdpreserve::warning& w, std::size_t count,
               std::span<const std::uint32_t> lines) override {
    std::string& o = s_.out();
    item();
    o += "{\"line\": ";
    append_number(o, w.line);
    o += ", \"kind\": \"";
    o += kind_name(w.kind);
    o += "\", \"message\": ";
    append_json_bytes(o, kind_message(w.kind));
    o += ", \"text\": ";
    append_json_bytes(o, w.text);
    if (!w.did_you_mean.empty()) {
      o += ", \"did_you_mean\": ";
      append_json_bytes(o, w.did_you_mean);
    }
    // Both members are absent for a warning that came once, so a reader takes a missing count as 1
    // and uses line.
    if (count > 1) {
      o += ", \"count\": ";
      append_number(o, count);
      o += ", \"lines\": [";
      for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) o += ", ";
        append_number(o, lines[i]);
      }
      o += ']';
    }
    o += '}';
    s_.maybe_flush();
  }
  void begin_lost() override { list("lost"); }
  void lost(const dependency& d, const reached& r) override {
    item();
    fields(d);
    s_.out() += ", \"reached\": ";
    names_in_order(r.names);
    // When this member is present, reached lists only the additions. The full set is its union
    // with what the dependency on that line reaches.
    if (r.line > 0) {
      s_.out() += ", \"plus_reached_of_line\": ";
      append_number(s_.out(), r.line);
    }
    s_.out() += '}';
    s_.maybe_flush();
  }
  void begin_kept() override { list("derivations"); }
  void kept_left_side(const dependency& d) override {
    item();
    fields(d);
    s_.out() += ", \"kept_by\": \"left_side\"}";
    s_.maybe_flush();
  }
  void kept_inside(const dependency& d, schema_id home) override {
    item();
    fields(d);
    s_.out() += ", \"kept_by\": \"sub_schema\", \"sub_schema\": ";
    append_number(s_.out(), index_of(home) + 1);
    s_.out() += '}';
    s_.maybe_flush();
  }
  void kept_steps(const dependency& d, std::span<const derivation_step> steps,
                  const dependency_of& dep) override {
    std::string& o = s_.out();
    item();
    fields(d);
    o += ", \"kept_by\": \"steps\", \"steps\": [";
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (i > 0) o += ", ";
      // The two kinds of step are told apart by their members: one has as_for, the other
      // sub_schema and by.
      if (steps[i].as_for != no_id) {
        o += "{\"as_for\": ";
        fields(dep(steps[i].as_for));
        o += "}, \"part\": ";
        names(steps[i].part);
        o += ", \"adds\": ";
        names(steps[i].gained);
        o += '}';
        s_.maybe_flush();
        continue;
      }
      o += "{\"sub_schema\": ";
      append_number(o, index_of(steps[i].schema) + 1);
      o += ", \"part\": ";
      names(steps[i].part);
      o += ", \"adds\": ";
      names(steps[i].gained);
      o += ", \"by\": [";
      for (std::size_t k = 0; k < steps[i].by.size(); ++k) {
        if (k > 0) o += ", ";
        fields(dep(steps[i].by[k]));
        o += '}';
      }
      o += "]}";
      s_.maybe_flush();
    }
    // Closes the array of steps and the object that fields opened.
    o += "]}";
  }
  void join(const lossless_result& r, const dependency_of& dep) override {
    std::string& o = s_.out();
    // Closes the last array of warnings, lost dependencies or derivations. join, normal_forms and
    // repair each do this because any of them may be the first to follow; clearing in_list_ keeps
    // the next one from closing it again.
    if (in_list_) o += "\n ]";
    in_list_ = false;
    o += ",\n \"lossless\": ";
    o += r.lossless ? "true" : "false";
    o += ",\n \"join\": {\"by\": \"";
    using reason = lossless_result::reason;
    switch (r.by) {
      case reason::uncovered:
        // The literal starts by finishing the string opened before the switch, so each case has to
        // supply the value and its closing quote.
        o += "uncovered\", \"name\": ";
        append_json_bytes(o, names_[r.name]);
        break;
      case reason::not_all_held:
        o += "not_all_held\", \"sub_schema\": ";
        append_number(o, index_of(r.row) + 1);
        o += ", \"left_out\": ";
        append_number(o, r.most_left_out);
        o += ", \"name\": ";
        append_json_bytes(o, r.left_out_name);
        o += ", \"name_in\": ";
        append_number(o, index_of(r.other) + 1);
        break;
      case reason::no_key:
        o += "no_key\"";
        break;
      case reason::key_preserved:
        o += "key_preserved\", \"sub_schema\": ";
        append_number(o, index_of(r.row) + 1);
        o += ", \"closure\": [";
        for (std::size_t i = 0; i < r.closure.size(); ++i) {
          o += i > 0 ? ",\n  " : "\n  ";
          fields(dep(r.closure[i]));
          o += '}';
          s_.maybe_flush();
        }
        o += ']';
        break;
      case reason::chase:
        o += "chase\", \"steps_count\": ";
        append_number(o, r.chase_steps);
        // A failed chase gives its count alone, as its proof is the counterexample written below
        // and not the steps.
        if (r.lossless) {
          o += ", \"sub_schema\": ";
          append_number(o, index_of(r.row) + 1);
          o += ", \"steps\": [";
          for (std::size_t i = 0; i < r.steps.size(); ++i) {
            o += i > 0 ? ",\n  " : "\n  ";
            fields(dep(r.steps[i].dep));
            o += ", \"rows\": [";
            append_number(o, index_of(r.steps[i].row) + 1);
            o += ", ";
            append_number(o, index_of(r.steps[i].other) + 1);
            o += "]}";
            s_.maybe_flush();
          }
          o += ']';
        }
        break;
    }
    // The two excluded reasons are proved by the names and sub-schemas already given above; only
    // no_key and a failed chase come with rows.
    if (!r.lossless && r.by != reason::uncovered &&
        r.by != reason::not_all_held) {
      o += ", \"counterexample\": [";
      for (std::size_t i = 0; i < r.rows.size(); ++i) {
        const counterexample_row& row = r.rows[i];
        o += i > 0 ? ",\n  " : "\n  ";
        o += "{\"sub_schemas\": [";
        for (std::size_t k = 0; k < row.schemas.size(); ++k) {
          if (k > 0) o += ", ";
          append_number(o, index_of(row.schemas[k]) + 1);
        }
        // The member's name changes with its meaning: a_but lists the names where the row does not
        // hold an a.
        o += row.all_but ? "], \"a_but\": " : "], \"a\": ";
        names(row.agrees);
        o += ", \"left_out\": ";
        o += row.left_out ? "true" : "false";
        o += ", \"b\": [";
        for (std::size_t k = 0; k < row.shared.size(); ++k) {
          if (k > 0) o += ", ";
          // A pair is written as a small array, such as ["X", 2] for the symbol b2 in X.
          o += '[';
          append_json_bytes(o, names_[row.shared[k].first]);
          o += ", ";
          append_number(o, row.shared[k].second);
          o += ']';
        }
        o += "]}";
        s_.maybe_flush();
      }
      o += ']';
    }
    o += '}';
  }
  void normal_forms(const normal_form_report& r,
                    const dependency_of& dep) override {
    std::string& o = s_.out();
    if (in_list_) o += "\n ]";
    in_list_ = false;
    o += ",\n \"normal_forms\": {\"relation\": ";
    // Number 0 marks the relation, which gets its names written out. Sub-schemas pass their number
    // from 1 and an empty list of names, which is not read for them.
    normal_form_of(r.relation, r.relation_names, r.relation_left_out, 0, dep);
    o += ",\n  \"sub_schemas\": [";
    for (std::size_t i = 0; i < r.schemas.size(); ++i) {
      o += i > 0 ? ",\n   " : "\n   ";
      normal_form_of(r.schemas[i], {}, r.left_out[i], i + 1, dep);
    }
    o += "]}";
  }
  void repair(const repair_plan& plan, const key_repair* key,
              const dependency_of& dep) override {
    std::string& o = s_.out();
    if (in_list_) o += "\n ]";
    in_list_ = false;
    o += ",\n \"repair\": {\"add\": [";
    for (std::size_t i = 0; i < plan.added.size(); ++i) {
      const added_sub_schema& a = plan.added[i];
      o += i > 0 ? ",\n  " : "\n  ";
      o += "{\"sub_schema\": ";
      names(a.names);
      o += ", \"keeps\": [";
      for (std::size_t k = 0; k < a.keeps.size(); ++k) {
        if (k > 0) o += ", ";
        fields(dep(a.keeps[k]));
        o += '}';
        s_.maybe_flush();
      }
      o += "]}";
    }
    o += "],\n \"not_repaired\": [";
    for (std::size_t i = 0; i < plan.not_repaired.size(); ++i) {
      o += i > 0 ? ",\n  " : "\n  ";
      fields(dep(plan.not_repaired[i].dep));
      o += ", \"name_in_no_sub_schema\": ";
      append_json_bytes(o, names_[plan.not_repaired[i].name]);
      o += '}';
      s_.maybe_flush();
    }
    o += "],\n \"lost_after\": ";
    append_number(o, plan.lost_after);
    if (key != nullptr) {
      // This join sits inside the repair object and tells of the decomposition after the repair;
      // the join member of the top object describes the one given.
      o += ",\n \"join\": {\"lossless\": ";
      o += key->join.lossless ? "true" : "false";
      if (key->added) {
        o += ", \"key\": [";
        bool first = true;
        for_each_key_name(*key, order_, names_, [&](std::string_view name) {
          if (!first) o += ", ";
          first = false;
          append_json_bytes(o, name);
          s_.maybe_flush();
        });
        // reduced is false when the reduction was given up at its bound, so the key is then one
        // from which a name might still be dropped.
        o += "], \"reduced\": ";
        o += key->reduced ? "true" : "false";
      } else if (!key->join.lossless) {
        o += ", \"name_in_no_sub_schema\": ";
        append_json_bytes(o, names_[key->join.name]);
      }
      o += '}';
    }
    o += '}';
  }
  void end() override {
    // Needed when none of join, normal_forms and repair came to close the last list.
    if (in_list_) s_.out() += "\n ]";
    s_.out() += "\n}\n";
  }

 private:
  void names_with(std::span<const attr_id> ids,
                  std::span<const std::string_view> more) {
    std::string& o = s_.out();
    o += '[';
    bool first = true;
    for (attr_id a : ids) {
      if (!first) o += ", ";
      first = false;
      append_json_bytes(o, names_[a]);
    }
    for (std::string_view name : more) {
      if (!first) o += ", ";
      first = false;
      append_json_bytes(o, name);
    }
    o += ']';
  }
  // Leaves the object open, as fields does. The by member is written only when the view carries
  // dependencies to cite.
  void held(held_view d, const dependency_of& dep) {
    std::string& o = s_.out();
    o += "{\"lhs\": ";
    names_with(d.lhs, {});
    o += ", \"rhs\": ";
    append_json_bytes(o, names_[d.rhs]);
    if (!d.by.empty()) {
      o += ", \"by\": [";
      for (std::size_t k = 0; k < d.by.size(); ++k) {
        if (k > 0) o += ", ";
        fields(dep(d.by[k]));
        o += '}';
      }
      o += ']';
    }
  }
  // One schema: the relation (number 0, with every name of dependencies in
  // order) or sub-schema number.
  void normal_form_of(const schema_normal_form& s,
                      std::span<const attr_id> every,
                      std::span<const std::string_view> left_out,
                      std::size_t number, const dependency_of& dep) {
    std::string& o = s_.out();
    using outcome = schema_normal_form::outcome;
    o += '{';
    if (number > 0) {
      o += "\"sub_schema\": " + std::to_string(number) + ", ";
    } else {
      o += "\"names\": ";
      names_with(every, left_out);
      o += ", ";
    }
    // A schema whose normal form was not decided still has keys, a cover and witnesses to show, so
    // it counts as analysed and gets null as its normal form.
    const bool analysed =
        s.how == outcome::analysed || s.how == outcome::not_decided;
    o += "\"analysed\": ";
    o += analysed ? "true" : "false";
    if (!analysed) {
      o += ", \"reason\": \"";
      o += s.how == outcome::too_many_names ? "more names than the bound"
           : s.how == outcome::past_budget  ? "more work than the bound"
                                            : "more work than the run's bound";
      o += "\", \"names_of_dependencies\": " + std::to_string(s.names) + '}';
      return;
    }
    o += ", \"normal_form\": ";
    if (s.how == outcome::not_decided) {
      o += "null";
    } else {
      o += '"';
      o += name_of(s.form);
      o += '"';
    }
    o += ", \"keys\": [";
    for (std::size_t k = 0; k < s.keys.size(); ++k) {
      if (k > 0) o += ", ";
      names_with(s.keys[k], left_out);
      s_.maybe_flush();
    }
    o += "], \"key_count\": " + std::to_string(s.key_count);
    o += ", \"keys_complete\": ";
    o += s.keys_complete ? "true" : "false";
    if (s.keys_complete) {
      o += ", \"prime\": ";
      names_with(s.prime, left_out);
    }
    o += ", \"cover_listed\": ";
    o += s.cover_listed ? "true" : "false";
    o += ", \"cover\": [";
    for (std::size_t k = 0; k < s.cover.size(); ++k) {
      o += k > 0 ? ",\n    " : "\n    ";
      held(s.cover[k], dep);
      o += '}';
      s_.maybe_flush();
    }
    o += "], \"witnesses\": [";
    for (std::size_t k = 0; k < s.witnesses.size(); ++k) {
      const nf_witness& w = s.witnesses[k];
      o += k > 0 ? ",\n    " : "\n    ";
      o += "{\"breaks\": \"";
      o += name_of(w.breaks);
      o += "\", \"dependency\": ";
      held(w.dep.view(), dep);
      // The brace closes the object that held left open, before the members of the witness go on.
      o += "}, \"closure\": ";
      names_with(w.closure, {});
      if (w.breaks == normal_form::second) {
        o += ", \"key\": ";
        names_with(w.key, left_out);
      }
      o += '}';
    }
    o += "]}";
  }
  void list(const char* key) {
    std::string& o = s_.out();
    // Starting a list ends the one before it, so the sections need no closing call of their own.
    if (in_list_) o += "\n ]";
    o += ",\n \"";
    o += key;
    o += "\": [";
    in_list_ = true;
    first_ = true;
  }
  void item() {
    // The comma goes before each item but the first, so an item need not know whether another
    // follows and an empty list stays valid JSON.
    s_.out() += first_ ? "\n  " : ",\n  ";
    first_ = false;
  }
  // Opens an object with the four members that identify a dependency and leaves it open. The
  // caller adds its own members, if it has more, and must close it.
  void fields(const dependency& d) {
    std::string& o = s_.out();
    o += "{\"line\": ";
    append_number(o, d.word.line);
    o += ", \"word\": ";
    append_json_bytes(o, d.word.text);
    o += ", \"lhs\": ";
    names(d.lhs);
    o += ", \"rhs\": ";
    append_json_bytes(o, names_[d.rhs]);
  }
  void names(std::span<const attr_id> ids) { names_in_order(order_(ids)); }
  void names_in_order(std::span<const attr_id> ids) { names_with(ids, {}); }

  sink& s_;
  std::span<const std::string_view> names_;
  input_order order_;
  bool in_list_ = false;
  bool first_ = true;
};

// Calls body(dependency, d) for each dependency in input order.
template <class Body>
void for_each_dependency(const source_map& map, const interned_input& in,
                         Body&& body) {
  for (std::size_t i = 0; i < map.word_count(); ++i) {
    const source_map::word w = map.word_at(i);
    // The dependencies of one word have consecutive ids from w.first, one per right name, and a
    // count of 0 runs the body not at all.
    for (dep_id d = w.first; d != w.first + w.count; ++d) {
      body(form::dependency{w, in.lhs_of(d), in.dep_rhs[d]}, d);
    }
  }
}

// A reached set of at least this many names that another lost
// dependency's contains is written as that one's line and what it adds, so
// that the explanation of a chain of lost links stays in proportion to the
// chain; smaller sets are written whole.
constexpr std::uint32_t shared_from = 16;

// Writes every lost dependency of ex, in input order.
void write_lost(const source_map& map, const interned_input& in,
                const explanation& ex, form& f) {
  const shared_sets& sets = ex.reached_sets();
  // Each set is said in full (or as its base and what it adds) on the
  // first line that reaches it; later lines that reach a large one point
  // there.
  std::vector<std::uint32_t> first_line(sets.count(), 0);
  for (dep_id d = 0; d < in.dep_count(); ++d) {
    const std::uint32_t k = ex.reached_set(d);
    if (k != shared_sets::none && first_line[k] == 0) {
      first_line[k] = map.word_at(map.word_of(d)).line;
    }
  }
  const input_order order(map);
  std::vector<attr_id> names;
  std::uint32_t names_of = shared_sets::none;  // the set names was made for
  bool names_whole = false;
  for_each_dependency(map, in, [&](const form::dependency& d, dep_id id) {
    const std::uint32_t k = ex.reached_set(id);
    // A dependency without a reached set is not lost, so there is nothing to write for it.
    if (k == shared_sets::none) return;
    if (sets.size(k) >= shared_from && first_line[k] != d.word.line) {
      f.lost(d, {first_line[k], {}});
      return;
    }
    // The nearest set within k that a line above reached: a set is grown
    // from ones grown before it, which an input need not list first.
    std::uint32_t b = sets.base(k);
    while (b != shared_sets::none && first_line[b] > d.word.line) {
      b = sets.base(b);
    }
    const bool whole = b == shared_sets::none || sets.size(b) < shared_from;
    // Reuses names while neither the set nor the way it is told changes. b needs no check: a set
    // told by its base has at least shared_from names, so it gets this far only on its first line,
    // and there b comes out the same.
    if (names_of != k || names_whole != whole) {
      if (whole) {
        sets.members(k, names);
      } else {
        names.clear();
        // Each set holds its own names plus those of its base, so the walk from k down to b
        // gathers just the difference. With 2 names of its own in k, 3 in the next set and 16 in
        // b, names gets 5.
        for (std::uint32_t a = k; a != b; a = sets.base(a)) {
          names.insert(names.end(), sets.own(a).begin(), sets.own(a).end());
        }
      }
      // The names were collected set by set, and the forms print them as they come, so they are
      // put in input order here.
      order.sort(names);
      names_of = k;
      names_whole = whole;
    }
    f.lost(d, {whole ? 0 : first_line[b], names});
  });
}

}  // namespace

// A null join, repair, key or forms leaves that section out; key is read only along with repair.
// Everything goes through write, in order, from within this call.
void write_explanation(const source_map& map, const interned_input& in,
                       std::span<const std::string_view> names, explanation& ex,
                       const explain_options& options,
                       const std::function<void(std::string_view)>& write,
                       const lossless_result* join, const repair_plan* repair,
                       const key_repair* key, const normal_form_report* forms) {
  sink s(write);
  // Both forms are built and one is used, which costs little as they start with references and
  // empty buffers. Only one may write, since they share the sink.
  text_form text(s, in, names, map, repair == nullptr);
  json_form json(s, names, map);
  // The cast gives both arms of the conditional the common type form&; two unrelated derived
  // classes would not compile.
  form& f = options.json ? static_cast<form&>(json) : text;
  f.begin({in.schemas.size(), in.dep_count(), ex.lost_count(), ex.preserved()});
  f.begin_warnings();
  // The same warning about the same text is said once, with how many times
  // and the first lines, so that the answer never comes below thousands of
  // near-copies.
  struct group {
    warning first;
    std::size_t count;
    std::vector<std::uint32_t> lines;
  };
  constexpr std::size_t lines_shown = 5;
  std::vector<group> groups;
  {
    // The standard library has no hash for a pair, so the kind is mixed into the hash of the text.
    // Kinds that collide are still told apart by the comparison of the whole key.
    auto key_hash = [](const std::pair<warning_kind, std::string_view>& k) {
      return std::hash<std::string_view>()(k.second) ^
             static_cast<std::size_t>(k.first);
    };
    // The keys are views, so the texts of the warnings have to stay alive until the last one has
    // been looked up.
    std::unordered_map<std::pair<warning_kind, std::string_view>, std::size_t,
                       decltype(key_hash)>
        index(16, key_hash);
    find_warnings(map, in, names, [&](const warning& w) {
      const auto [it, fresh] =
          index.try_emplace({w.kind, w.text}, groups.size());
      // The index stored above is the size before this push, which is where the new group lands.
      // Groups thus keep the order in which their first warning was found.
      if (fresh) groups.push_back({w, 0, {}});
      group& g = groups[it->second];
      // Compares the count before the increment, so the first 5 occurrences record their line and
      // later ones are merely counted.
      if (g.count++ < lines_shown) g.lines.push_back(w.line);
    });
  }
  for (const group& g : groups) f.warning(g.first, g.count, g.lines);
  // Called even if nothing is lost, so the JSON always has a lost member, then an empty array.
  f.begin_lost();
  if (!ex.preserved()) {
    write_lost(map, in, ex, f);
  }
  // Dependencies named by steps and proofs, by id. The same ones come again
  // and again: the words of the last ones looked up are kept (a word costs
  // a search and a scan of its line).
  std::vector<std::pair<dep_id, source_map::word>> recent;
  const form::dependency_of dep = [&](dep_id d) {
    if (recent.empty()) recent.assign(1024, {no_id, source_map::word{}});
    // Each id has one slot, and a later id with the same remainder takes it over: 5 and 1029 share
    // slot 5. The slots start with no_id, so a first lookup misses and fetches the word.
    auto& slot = recent[d % recent.size()];
    if (slot.first != d) slot = {d, map.word_at(map.word_of(d))};
    return form::dependency{slot.second, in.lhs_of(d), in.dep_rhs[d]};
  };
  if (options.derivations) {
    f.begin_kept();
    ex.refer_from(derivations_referred_from);
    // Reused from one dependency to the next. Which of the two means anything depends on the
    // answer of kept: home for sub_schema, steps for steps.
    schema_id home{};
    std::vector<derivation_step> steps;
    for_each_dependency(map, in, [&](const form::dependency& d, dep_id id) {
      // Lost ones were written in the section before and have no derivation.
      if (ex.lost(id)) return;
      switch (ex.kept(id, home, steps)) {
        case explanation::kept_by::left_side:
          f.kept_left_side(d);
          break;
        case explanation::kept_by::sub_schema:
          f.kept_inside(d, home);
          break;
        case explanation::kept_by::steps:
          f.kept_steps(d, steps, dep);
          break;
      }
    });
  }
  if (join != nullptr) f.join(*join, dep);
  if (forms != nullptr) f.normal_forms(*forms, dep);
  if (repair != nullptr) f.repair(*repair, key, dep);
  f.end();
  // Hands on the rest, which is usually below the size that triggers a flush. The sink has no
  // destructor to do it, so without this call the end of the output would be missing.
  s.flush();
}

std::string shown_path(std::string_view path) {
  std::string out;
  // Keeps backslashes single, so C:\data is shown as it is, while line breaks and other controls
  // in the path are still escaped.
  append_shown(out, path, true);
  return out;
}

// The verdict line alone, with its newline. uncovered is used only when the reason is a name in no
// sub-schema, and a sub-schema appears by number without its line, as no source map is at hand
// here.
std::string lossless_line(const lossless_result& join,
                          std::string_view uncovered) {
  std::string out;
  append_join_head(
      out, join, [&](std::string& o) { append_name(o, uncovered); },
      [&](std::string& o) {
        o += "sub-schema ";
        append_number(o, index_of(join.row) + 1);
      });
  return out;
}

}  // namespace fdpreserve
