/*
 * Files what each growth reached as a set chained onto an earlier one, and finds it again by hash
 * for an equal set or by a side's first name for a side lying within a given set. Both add_reached
 * and add_grown leave the new set's own names in own_ and end in the private add, which extends
 * side_of_, sums_ and next_ in step with sets_, so one index serves them all. Sides are kept as
 * spans, so the names they view must outlive the record.
 */
#include "lost_record.h"

#include <algorithm>

namespace fdpreserve {

void shared_sets::members(std::uint32_t k, std::vector<attr_id>& out) const {
  out.clear();
  out.reserve(size(k));
  for_each(k, [&](attr_id a) { out.push_back(a); });
  // Each own list is sorted, but for_each walks from k down to its base, so the whole is not.
  std::sort(out.begin(), out.end());
}

std::uint32_t shared_sets::add(std::uint32_t base,
                               std::span<const attr_id> own) {
  const auto k = static_cast<std::uint32_t>(sets_.size());
  const std::uint32_t below = base == none ? 0 : size(base);
  // With a base of 5 members and 2 own ids, size is 7 and count 2; first must be read before the
  // ids are appended below.
  sets_.push_back({base, below + static_cast<std::uint32_t>(own.size()),
                   static_cast<std::uint32_t>(own.size()), ids_.size()});
  ids_.insert(ids_.end(), own.begin(), own.end());
  return k;
}

lost_record::lost_record(id_set_hash hash) : hash_(hash), key_(run_seed()) {}

void lost_record::answer(side_id s, std::uint32_t k,
                         std::span<const attr_id> targets,
                         const id_set& members) {
  const auto at = static_cast<std::uint32_t>(missed_.size());
  for (attr_id a : targets) {
    if (!members.contains(a)) missed_.push_back(a);
  }
  const auto count = static_cast<std::uint32_t>(missed_.size() - at);
  if (count == 0) return;
  // Only the new tail is sorted, since earlier growths hold positions into the list.
  std::sort(missed_.begin() + at, missed_.end());
  lost_.push_back({s, k, at, count});
}

std::optional<std::uint32_t> lost_record::find_equal(const id_set& set,
                                                     std::uint64_t h) const {
  const auto [first, last] = by_reached_.equal_range(h);
  for (auto it = first; it != last; ++it) {
    const std::uint32_t k = it->second;
    // With equal sizes, one-way containment proves equality, so a hash collision cannot pass.
    if (sets_.size(k) != set.size()) continue;
    bool all = true;
    sets_.for_each(k, [&](attr_id a) { all = all && set.contains(a); });
    if (all) return k;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> lost_record::equal_reached(const id_set& closed) {
  if (empty()) return std::nullopt;
  return find_equal(closed, hash(closed));
}

std::uint32_t lost_record::largest_within(const id_set& set) const {
  // A set reached from the empty side is in no name's list, and that side lies in every set.
  std::uint32_t best = of_empty_side_;
  std::uint32_t best_size = best == shared_sets::none ? 0 : sets_.size(best);
  // Each name of set and each of its sides' names read costs one: about
  // what the growth that reached set cost at the least.
  std::size_t budget = 4 * set.size() + 64;
  for (attr_id a : set.members()) {
    if (a >= first_of_name_.size()) continue;
    for (std::uint32_t k = first_of_name_[a]; k != shared_sets::none;
         k = next_[k]) {
      const std::span<const attr_id> side = side_of_[k];
      // For 10 names the budget is 104, enough to read 26 sides of 3 names at 4 each; after that
      // the best so far is returned.
      if (budget < side.size() + 1) return best;
      budget -= side.size() + 1;
      if (sets_.size(k) > best_size && set.contains_all(side)) {
        best = k;
        best_size = sets_.size(k);
      }
    }
  }
  return best;
}

std::uint32_t lost_record::add_reached(const id_set& reached,
                                       std::span<const attr_id> side) {
  const std::uint64_t sum =
      hash_ != nullptr ? 0 : key_.id_set_sum(reached.members());
  const std::uint64_t h = hash(reached, sum);
  if (std::optional<std::uint32_t> k = find_equal(reached, h)) return *k;
  const std::uint32_t base = largest_within(reached);
  own_.assign(reached.members().begin(), reached.members().end());
  if (base != shared_sets::none && !own_.empty()) {
    in_base_.clear();
    // The base lies within reached, so if it has a name above own_'s largest, that name is in own_
    // too.
    in_base_.grow(*std::max_element(own_.begin(), own_.end()) + 1);
    sets_.for_each(base, [&](attr_id a) { in_base_.insert(a); });
    // A name left in both would be counted twice in the set's size.
    std::erase_if(own_, [&](attr_id a) { return in_base_.contains(a); });
  }
  std::sort(own_.begin(), own_.end());
  return add(base, h, sum, side);
}

std::uint32_t lost_record::add_grown(std::uint32_t base,
                                     std::span<const attr_id> grown,
                                     const id_set& reached,
                                     std::span<const attr_id> side) {
  // Adding to the base's sum avoids rereading its members, and relies on grown having none of
  // them.
  const std::uint64_t sum =
      hash_ != nullptr ? 0 : sums_[base] + key_.id_set_sum(grown);
  const std::uint64_t h = hash(reached, sum);
  if (std::optional<std::uint32_t> k = find_equal(reached, h)) return *k;
  own_.assign(grown.begin(), grown.end());
  std::sort(own_.begin(), own_.end());
  return add(base, h, sum, side);
}

std::uint32_t lost_record::add(std::uint32_t base, std::uint64_t h,
                               std::uint64_t sum,
                               std::span<const attr_id> side) {
  const std::uint32_t k = sets_.add(base, own_);
  by_reached_.emplace(h, k);
  side_of_.push_back(side);
  sums_.push_back(sum);
  next_.push_back(shared_sets::none);
  if (side.empty()) {
    of_empty_side_ = k;
  } else {
    const attr_id a = side.front();
    if (a >= first_of_name_.size()) {
      first_of_name_.resize(a + 1, shared_sets::none);
    }
    // The new set goes to the list's head: if name 5 led to set 2, set 7 now links to 2 and name 5
    // to 7.
    next_[k] = first_of_name_[a];
    first_of_name_[a] = k;
  }
  return k;
}

}  // namespace fdpreserve
