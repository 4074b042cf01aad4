// The public face of the explanation: the same analysis as the tool's, with
// names instead of ids.
#include <stdexcept>
#include <string_view>

#include "explanation.h"
#include "fdpreserve.h"
#include "interned_input.h"

namespace fdpreserve {

// Interns d and f into ids once, at construction, runs the analysis on the ids, and turns its
// answers back into names or indices. The queries all read the one analysis held here; explain()
// first splits lost from kept, since only a kept dependency may be asked for a home or a
// derivation. Ids of dependencies and sub-schemas serve directly as indices into f and d.
struct explainer::impl {
  impl(const decomposition& d, const dep_list& f)
      : in(intern(d, f, &names)), analysis(in) {}

  attr_list named(std::span<const attr_id> ids) const {
    attr_list out;
    out.reserve(ids.size());
    for (attr_id a : ids) out.emplace_back(names[a]);
    return out;
  }

  // The order of these members matters: intern() fills names while in is initialized, so names
  // must already exist, and analysis keeps a reference to in.
  std::vector<std::string_view> names;
  interned_input in;
  explanation analysis;
};

explainer::explainer(const decomposition& d, const dep_list& f)
    : impl_(std::make_unique<impl>(d, f)) {}

explainer::~explainer() = default;

bool explainer::preserved() const { return impl_->analysis.preserved(); }

std::vector<std::size_t> explainer::lost() const {
  std::vector<std::size_t> out;
  if (impl_->analysis.preserved()) return out;
  for (dep_id d = 0; d < impl_->in.dep_count(); ++d) {
    if (impl_->analysis.lost(d)) out.push_back(d);
  }
  return out;
}

dependency_explanation explainer::explain(std::size_t i) {
  // Tested before the cast to dep_id, so an i too large for that type cannot turn into a valid id.
  if (i >= impl_->in.dep_count()) {
    throw std::out_of_range("explainer::explain: no such dependency");
  }
  const auto d = static_cast<dep_id>(i);
  dependency_explanation out;
  // On this path how keeps its default, kind::lost.
  if (impl_->analysis.lost(d)) {
    std::vector<attr_id> reached;
    impl_->analysis.reached(d, reached);
    out.reached = impl_->named(reached);
    return out;
  }
  schema_id home{};
  std::vector<derivation_step> steps;
  switch (impl_->analysis.kept(d, home, steps)) {
    case explanation::kept_by::left_side:
      out.how = dependency_explanation::kind::left_side;
      break;
    case explanation::kept_by::sub_schema:
      out.how = dependency_explanation::kind::sub_schema;
      out.sub_schema = index_of(home);
      break;
    case explanation::kept_by::steps:
      out.how = dependency_explanation::kind::steps;
      for (const derivation_step& s : steps) {
        out.steps.push_back(
            {index_of(s.schema), impl_->named(s.part), impl_->named(s.gained),
             std::vector<std::size_t>(s.by.begin(), s.by.end())});
      }
      break;
  }
  return out;
}

std::vector<std::size_t> lost_dependencies(const decomposition& d,
                                           const dep_list& f) {
  return explainer(d, f).lost();
}

}  // namespace fdpreserve
