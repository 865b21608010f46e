// What a new store holds besides its folders, as Outlook makes one: the internal nodes (the
// receive-folder table, the folder map, the empty bookkeeping nodes), their layouts, and the
// few store and folder values that are the same in every new file. Shared by the writer, which
// creates them, and the checker, which holds our own files to them.
//
// Constants only; usable from any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "pst/ltp/table_context.h"
#include "pst/ndb/format.h"

namespace zorvane::pst::new_store {

// The receive-folder table: which folder receives messages of a class.
inline constexpr Nid kNidReceiveFolderTable = 0x62B;
inline constexpr ColumnDescription kReceiveFolderColumns[] = {{0x001A001F, 12, 4, 3},
                                                              {0x66050003, 8, 4, 2},
                                                              {kTagLtpRowId, 0, 4, 0},
                                                              {kTagLtpRowVersion, 4, 4, 1}};

// A heap of its own kind (client signature 0x9C) whose root names a BTree-on-heap from 16-byte
// keys to folder NIDs; empty in a new store.
inline constexpr Nid kNidFolderMap = 0xC01;
inline constexpr std::uint8_t kClientFolderMap = 0x9C;

// Nodes a new Outlook store holds without data.
inline constexpr Nid kEmptyNodes[] = {0xE41, 0xEC1, 0xF21};

// Every internal node a new store of ours holds, for the checker.
inline constexpr Nid kInternalNodes[] = {format::kNidMessageStore,
                                         format::kNidNameToIdMap,
                                         format::kNidRootFolder,
                                         format::kNidSearchManagementQueue,
                                         format::kNidSearchActivityList,
                                         format::kNidSearchDomainObject,
                                         format::kNidHierarchyTableTemplate,
                                         format::kNidContentsTableTemplate,
                                         format::kNidAssocContentsTableTemplate,
                                         format::kNidSearchContentsTableTemplate,
                                         kNidReceiveFolderTable,
                                         kNidFolderMap,
                                         0xE41,
                                         0xEC1,
                                         0xF21};

// The store's format stamp, the same in every Outlook-written Unicode sample.
inline constexpr std::uint32_t kLatestPstEnsure = 0x000E0011;

inline constexpr std::string_view kDeletedItemsComment = "Deleted Items folder";

}  // namespace zorvane::pst::new_store
