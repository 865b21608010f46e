// PropertyContext: the property bag of a folder, message, attachment or the store, read from
// a heap-on-node whose B-tree maps property IDs to values.
//
// Opening reads the index once into a vector sorted by ID; value bytes stay in the heap, which
// the context owns (shared with the values it hands out). Sizes of subnode values are read on
// open so every value reports its size. One thread at a time.
#pragma once

#include <memory>
#include <vector>

#include "platform/status.h"
#include "pst/ltp/heap.h"
#include "pst/ltp/property_value.h"

namespace zorvane::pst {

class PropertyContext {
 public:
  PropertyContext() = default;
  static Result<PropertyContext> Open(const Node& node);

  const Node& node() const { return node_; }
  const std::vector<PropertyValue>& values() const { return values_; }
  // The value with this ID, or null.
  const PropertyValue* Find(std::uint16_t id) const;
  // Keeps the heap (and so the value bytes) alive for as long as the holder wants.
  std::shared_ptr<const Heap> storage() const { return heap_; }

 private:
  Node node_;
  std::shared_ptr<const Heap> heap_;
  static constexpr std::size_t kTypicalCount = 48;  // about as many as a received mail has
  std::vector<PropertyValue> values_;
};

}  // namespace zorvane::pst
