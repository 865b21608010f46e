#include "engine/merge_report.h"

#include <algorithm>

namespace zorvane::engine {
namespace {

template <typename Predicate>
std::int32_t SourcesWhere(const std::vector<SourceReport>& sources, Predicate holds) {
  return static_cast<std::int32_t>(std::count_if(sources.begin(), sources.end(), holds));
}

}  // namespace

std::int64_t MergeReport::ItemsDamaged() const {
  std::int64_t sum = 0;
  for (const SourceReport& source : Sources) {
    sum += static_cast<std::int64_t>(source.Damaged.size());
  }
  return sum;
}

std::int32_t MergeReport::SourcesNotOpened() const {
  return SourcesWhere(Sources, [](const SourceReport& source) {
    return !source.Opened && source.NotReached.empty();
  });
}

std::int32_t MergeReport::SourcesNotReached() const {
  return SourcesWhere(Sources, [](const SourceReport& source) {
    return !source.Opened && !source.NotReached.empty();
  });
}

std::int32_t MergeReport::SourcesDamaged() const {
  return SourcesWhere(Sources, [](const SourceReport& source) { return !source.Damage.empty(); });
}

std::int32_t MergeReport::SourcesNotRead() const {
  return SourcesWhere(Sources,
                      [](const SourceReport& source) { return !source.ReadError.empty(); });
}

}  // namespace zorvane::engine
