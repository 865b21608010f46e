// The store's named-property map: names registered as items come, written at each commit.

#include "pst/messaging/store_writer.h"

namespace zorvane::pst {

Result<std::uint16_t> PstWriter::RegisterName(const PropertyName& name) {
  auto id = names_.Add(name);
  if (!id.ok()) return db_->Fail(id.message());
  return *id;
}

Status PstWriter::WriteNameMap() {
  if (!names_.dirty()) return Status::Ok();
  auto map = WritePropertyContext(db_.get(), names_.ToPropertyBag());
  if (!map.ok()) return map.status();
  if (Status s = db_->PutNode({format::kNidNameToIdMap, map->data, map->subnodes, 0}); !s.ok()) {
    return s;
  }
  names_.set_clean();
  return Status::Ok();
}

}  // namespace zorvane::pst
