// PstWriter: creates a new Unicode PST holding the minimum a store needs (message store,
// name-to-ID map, root folder, top of the personal folders, Deleted Items, search root, spam
// search folder, table templates, search queues) and adds folders to it; or opens an existing
// Unicode PST and adds to it without changing what it holds (OpenForAppend).
//
// The writer answers for the folders it knows (names, classes, counts, children, the fixed
// folders), so its callers keep no copy of the tree. Folders of an opened file keep their own
// properties and table rows: when a folder gains a message or a subfolder, its property context
// is written again with only the counts changed, and its tables with the old rows as they were
// (a child's counts brought up to date) followed by the new ones.
//
// Folders are kept in memory as records (name, class, counts, children) and their property
// contexts and hierarchy tables are written at commit, once per commit however many changes
// they saw. Commits happen on request, at Close(), and by themselves every few seconds or few
// tens of megabytes, so a crash loses at most that much work: the file always opens as of its
// last commit. Errors name the file. One thread at a time.
//
// A folder's contents rows live in its table in the file, not in memory. A small table (up to a
// few hundred rows) is written whole; its rows stay in memory for its next change, those of all
// small tables within a megabyte, and are read back from the file once they had to leave. A
// larger one grows in place (GrowingTable), each write adding only the new rows, and is written
// as soon as the rows it waits for pass `held_rows_limit`, so memory does not grow with the
// folder or the merge.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/status.h"
#include "pst/ltp/property_context_writer.h"
#include "pst/ltp/table_context_writer.h"
#include "pst/messaging/name_map_writer.h"
#include "pst/ndb/database_writer.h"

namespace zorvane::pst {

namespace folder_tables {
struct TableTemplate;
}  // namespace folder_tables

class Store;

struct PstCreateOptions {
  std::string display_name;                          // the store's name, e.g. "Merged mail"
  BlockEncoding encoding = BlockEncoding::kPermute;  // Outlook's default ("compressible")
  std::optional<std::string> password;               // none: no PidTagPstPassword at all
  std::chrono::milliseconds commit_interval{5000};   // 0: no timed commits
  std::uint64_t commit_bytes = 32ull << 20;          // 0: none by size
  // The bytes of rows a large folder holds before they go to its table, commit or not.
  std::size_t held_rows_limit = 1u << 20;
  // The permission bits of the finished file (it is written 0600 until it takes its name);
  // none: 0666 less the umask, as for any new file.
  std::optional<std::uint32_t> file_mode;
  // Where the file is made (FileSystem::Default() when null); must outlive the writer.
  platform::FileSystem* file_system = nullptr;
};

struct PstAppendOptions {
  std::optional<std::string> password;              // checked when the store has one
  std::chrono::milliseconds commit_interval{5000};  // as for a new file
  std::uint64_t commit_bytes = 32ull << 20;
  platform::FileSystem* file_system = nullptr;  // where the file is; null: the real one
};

// What a new store's fixed folders are called.
inline constexpr std::string_view kIpmSubtreeName = "Top of Personal Folders";
inline constexpr std::string_view kDeletedItemsName = "Deleted Items";
inline constexpr std::string_view kSearchRootName = "Search Root";
inline constexpr std::string_view kSpamSearchFolderName = "SPAM Search Folder 2";
inline constexpr std::string_view kCommonViewsName = "IPM_COMMON_VIEWS";

class PstWriter {
 public:
  PstWriter(const PstWriter&) = delete;
  PstWriter& operator=(const PstWriter&) = delete;
  ~PstWriter();

  // Creates the file (an existing file is never replaced) and commits the minimal store.
  static Result<std::unique_ptr<PstWriter>> Create(const std::string& path,
                                                   const PstCreateOptions& options);

  // Opens an existing Unicode PST to append to it, refusing before anything is written: a file
  // another process holds (it stays locked while open), an ANSI file, a file the checker
  // finds errors in (notes are fine), a protected store without its password (kWrongPassword),
  // a store this writer cannot continue faithfully (kNotSupported). See store_append.cpp.
  static Result<std::unique_ptr<PstWriter>> OpenForAppend(const std::string& path,
                                                          const PstAppendOptions& options);

  const std::string& path() const { return db_->path(); }
  // Whether the writer opened an existing file rather than creating one.
  bool appending() const { return appending_; }
  const std::string& display_name() const { return options_.display_name; }
  // The CRC of the store's password (0: none).
  std::uint32_t password_crc() const { return password_crc_; }
  Nid root_folder() const { return format::kNidRootFolder; }
  Nid ipm_subtree() const { return ipm_subtree_; }
  Nid deleted_items() const { return deleted_items_; }
  Nid search_root() const { return search_root_; }
  Nid common_views() const { return common_views_; }

  // A new folder under `parent` (a normal folder of this store). Names need not be unique.
  Result<Nid> CreateFolder(Nid parent, std::string_view name,
                           std::string_view container_class = "IPF.Note");
  Status SetFolderCounts(Nid folder, std::uint32_t content_count, std::uint32_t unread_count);
  // The children of a folder in creation order (empty for an unknown folder), valid until a
  // folder is added or removed.
  std::span<const Nid> Subfolders(Nid folder) const;
  // The first child of `parent` with exactly this name.
  std::optional<Nid> FindSubfolder(Nid parent, std::string_view name) const;
  // A folder's name (empty for an unknown folder).
  std::string FolderName(Nid folder) const;
  // Whether `folder` is a folder of this store (search folders included).
  bool HasFolder(Nid folder) const { return folders_.contains(folder); }
  // A folder's container class ("" for none or an unknown folder).
  std::string FolderClass(Nid folder) const;
  // A folder's counts as the file will hold them at the next commit (0 for an unknown folder).
  std::uint32_t FolderContentCount(Nid folder) const;
  std::uint32_t FolderUnreadCount(Nid folder) const;
  std::uint32_t FolderAssocCount(Nid folder) const;

  // The store-local ID (0x8000 and up) of a named property, added to the map when new.
  Result<std::uint16_t> RegisterName(const PropertyName& name);

  // Messages. Their nodes are written by the caller (message_copy.h); the writer files each one
  // under its folder, keeps the folder's counts, and keeps its contents-table row in memory
  // until the next commit (or, for a large folder, the held-rows limit) writes it to the table.
  Nid NewMessageNid(bool associated);
  // Whether `folder` is a folder of this store that can hold messages (not a search folder).
  bool CanHoldMessages(Nid folder) const;
  // Puts the message's node into `folder`. A message already there with the same NID is
  // replaced, row and all. `cells` fill the folder's contents-table columns (the associated
  // one's for an associated message); the row ID and version are added here. The caller's
  // references to the contents' blocks pass to the store.
  Status PutMessage(Nid folder, Nid nid, const NodeContents& contents, bool unread,
                    std::span<const TableCell> cells);
  // The columns of a folder's contents table, or of its associated contents table.
  static const TableSchema& ContentsSchema(bool associated);
  // Commits when the time or the bytes written since the last commit call for it. Called after
  // each folder or message, so a long run of copies stays durable every few seconds.
  Status MaybeCommit();
  // Whether the writer holds as much in memory for the next commit as it should (the database's
  // share, and rows waiting for their tables): a caller that turned the writer's own commits off
  // commits when this says so.
  bool CommitDue() const;
  // Memory held for contents-table rows not yet written and for what the writer keeps of the
  // tables that grow in the file (their row indexes), in bytes (for benchmarks).
  std::size_t pending_row_bytes() const;

  Status Commit();
  // Commits and closes the file; nothing may be called afterwards.
  Status Close();
  std::uint32_t commit_count() const { return db_->commit_count(); }

  NodeDatabaseWriter& database() { return *db_; }

 private:
  struct Folder {
    Nid nid = 0;
    Nid parent = 0;
    std::string name;
    std::string container_class;
    std::uint32_t content_count = 0;
    std::uint32_t unread_count = 0;
    std::uint32_t assoc_count = 0;
    std::uint32_t row_version = 0;
    std::vector<Nid> children;
    // Rows of the contents tables held in memory, the mark telling whether a message is unread:
    // for a table that grows in the file (contents_table, assoc_table), the rows added since it
    // was last written; for a small table, all its rows while it is loaded.
    PackedRows contents;
    PackedRows assoc_contents;
    std::unique_ptr<GrowingTable> contents_table, assoc_table;
    bool pc_dirty = true;
    bool hierarchy_dirty = false;
    bool contents_dirty = false;
    bool assoc_dirty = false;
    bool search = false;  // a search folder: no hierarchy or contents tables of its own
    // Folders of an opened file: what the file held, kept so that nothing of it is lost.
    bool existing = false;
    Nid nbt_parent = 0;                           // the parent its node names
    PropertyBag stored_properties;                // its property context as read
    std::optional<TableSchema> hierarchy_schema;  // the columns of its hierarchy table
    TableRowCells stored_row;                     // its row in its parent's hierarchy table
    bool row_stale = false;                       // its counts changed since that row
    // Whether a small table's rows are in memory; when not, they are read back from the file
    // before the table changes.
    bool contents_loaded = true;
    bool assoc_loaded = true;
    // A small table's rows kept since it was written: their bytes (in kept_row_bytes_), and when
    // (tables_written_ then), to choose whose rows leave.
    std::size_t contents_kept_bytes = 0, assoc_kept_bytes = 0;
    std::uint64_t contents_written_at = 0, assoc_written_at = 0;
    std::optional<TableSchema> contents_schema, assoc_schema;
  };

  explicit PstWriter(std::unique_ptr<NodeDatabaseWriter> db, PstCreateOptions options);
  Status BuildMinimalStore();
  Status WriteTemplates();
  // Writes one table template with no rows and notes its data block.
  Status WriteEmptyTemplate(const folder_tables::TableTemplate& t);
  Status WriteStoreProperties();
  // The internal nodes every new Outlook store holds besides folders and templates.
  Status WriteOutlookNodes();
  Result<Folder*> AddFolder(Nid nid, Nid parent, std::string_view name,
                            std::string_view container_class, bool search);
  Status FlushFolders();
  Status WriteFolderProperties(const Folder& folder);
  Status WriteHierarchyTable(const Folder& folder);
  Status WriteContentsTable(Folder* folder, bool associated);
  Status WriteNameMap();
  Folder* FindFolder(Nid nid);
  // Loading a file opened to append to it (store_append.cpp).
  Status LoadStore(const Store& store);
  Status LoadFolderTree(const Store& store);
  Status LoadNameMap(const Store& store);
  Status LoadTemplates();
  // Reads the rows of a folder's contents table as the file holds them (after any rows held
  // for it), before a change that needs them all: a small table's next rows, a replaced row.
  Status LoadContents(Folder* folder, bool associated);
  Status LoadContentsTable(const NodeDatabase& db, Folder* folder, bool associated);
  // Keeps the rows of written small tables within kKeptRowBytes, those written longest ago
  // leaving first.
  void TrimKeptRows();
  static constexpr std::size_t kKeptRowBytes = 1u << 20;
  TableRowCells HierarchyRow(const Folder& child) const;
  // Whether a file opened to append to has had nothing added or changed since.
  bool Untouched() const;

  std::unique_ptr<NodeDatabaseWriter> db_;
  PstCreateOptions options_;
  std::unordered_map<Nid, Folder> folders_;
  std::vector<Nid> dirty_;  // folders with pc_dirty or hierarchy_dirty, in order of change
  NameToIdMapWriter names_;
  std::unordered_map<Nid, Bid> template_data_;  // template NID -> its data block
  std::uint8_t record_key_[16] = {};
  std::uint8_t store_guid_[16] = {};  // the store's own GUID, in its replication history
  Nid ipm_subtree_ = 0, deleted_items_ = 0, search_root_ = 0, common_views_ = 0;
  std::uint32_t next_row_version_ = 1;
  std::uint64_t tables_written_ = 0;
  std::size_t kept_row_bytes_ = 0;    // of all small tables' kept rows
  std::vector<TableCell> row_cells_;  // reused for every message's row
  std::chrono::steady_clock::time_point last_commit_;
  bool closed_ = false;
  bool appending_ = false;
  std::uint32_t opened_commit_count_ = 0;
  std::uint32_t password_crc_ = 0;
  std::unordered_map<Nid, TableRowCells> pending_rows_;  // while the tree is loaded
};

}  // namespace zorvane::pst
