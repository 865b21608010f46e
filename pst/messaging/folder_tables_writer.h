// The column layouts of the tables a new store holds: the folder hierarchy, contents and
// associated-contents tables, the search-folder contents table, and the recipient and
// attachment tables, with every cell where Outlook places it, so that tables written by us share
// a layout with the templates and with Outlook's own.
//
// Constants only; usable from any thread.
#pragma once

#include <span>

#include "pst/ltp/table_context.h"
#include "pst/ndb/format.h"

namespace zorvane::pst::folder_tables {

// Each entry is tag, offset in the row, cell size and existence bit. The last four-byte cell ends
// at 52 and the one-byte cell at 53; 13 columns need 2 bitmap bytes, so a row takes 55.
// HierarchyRow's cells for a new folder must all have a column here, since LayOutRow fails on a
// tag the schema lacks.
inline constexpr ColumnDescription kHierarchyColumns[] = {
    {0x0E300102, 20, 4, 6},      {0x0E330014, 24, 8, 7},  {0x0E340102, 32, 4, 8},
    {0x0E380003, 36, 4, 9},      {0x3001001F, 8, 4, 2},   {0x36020003, 12, 4, 3},
    {0x36030003, 16, 4, 4},      {0x360A000B, 52, 1, 5},  {0x3613001F, 40, 4, 10},
    {0x66350003, 44, 4, 11},     {0x66360003, 48, 4, 12}, {kTagLtpRowId, 0, 4, 0},
    {kTagLtpRowVersion, 4, 4, 1}};
// Eight-byte cells share the first group with four-byte ones and need no eight-byte alignment, as
// the one at 84 shows. The group ends at 120, two one-byte cells follow, and 28 bits take 4 bytes:
// 126 in all. UnreadRow looks for the message flags column, and without it would count each row as
// read.
inline constexpr ColumnDescription kContentsColumns[] = {
    {0x00170003, 20, 4, 5},      {0x001A001F, 12, 4, 3},   {0x00360003, 60, 4, 15},
    {0x0037001F, 28, 4, 7},      {0x00390040, 40, 8, 9},   {0x0042001F, 24, 4, 6},
    {0x0057000B, 120, 1, 13},    {0x0058000B, 121, 1, 14}, {0x0070001F, 68, 4, 17},
    {0x00710102, 72, 4, 18},     {0x0E03001F, 56, 4, 12},  {0x0E04001F, 52, 4, 11},
    {0x0E060040, 32, 8, 8},      {0x0E070003, 16, 4, 4},   {0x0E080003, 48, 4, 10},
    {0x0E170003, 8, 4, 2},       {0x0E300102, 92, 4, 22},  {0x0E330014, 96, 8, 23},
    {0x0E340102, 104, 4, 24},    {0x0E380003, 116, 4, 27}, {0x0E3C0102, 112, 4, 26},
    {0x0E3D0102, 108, 4, 25},    {0x10970003, 64, 4, 16},  {0x30080040, 84, 8, 21},
    {0x30130102, 76, 4, 19},     {0x65C60003, 80, 4, 20},  {kTagLtpRowId, 0, 4, 0},
    {kTagLtpRowVersion, 4, 4, 1}};
// The existence bits run from 0 to 14 without a gap, which FromColumns insists on, so a new column
// takes bit 15. The row is 56 bytes of wide cells, 1 of narrow and 2 of bitmap.
inline constexpr ColumnDescription kAssocContentsColumns[] = {
    {0x001A001F, 12, 4, 3},  {0x0E070003, 16, 4, 4},  {0x0E170003, 8, 4, 2},
    {0x3001001F, 20, 4, 5},  {kTagLtpRowId, 0, 4, 0}, {kTagLtpRowVersion, 4, 4, 1},
    {0x6800001F, 44, 4, 11}, {0x6803000B, 56, 1, 12}, {0x68051003, 48, 4, 13},
    {0x682F001F, 52, 4, 14}, {0x70030003, 24, 4, 6},  {0x70040102, 28, 4, 7},
    {0x70050102, 32, 4, 8},  {0x7006001F, 36, 4, 9},  {0x70070003, 40, 4, 10}};
// Bits need not follow offsets: the eight-byte cell at 64 has bit 18, while the one-byte cells
// behind it have 14, 15 and 17. With 19 columns the bitmap takes 3 bytes after offset 75, making
// 78.
inline constexpr ColumnDescription kSearchContentsColumns[] = {
    {0x00170003, 28, 4, 7},      {0x001A001F, 20, 4, 5},  {0x00360003, 60, 4, 16},
    {0x0037001F, 36, 4, 9},      {0x0042001F, 32, 4, 8},  {0x0057000B, 72, 1, 14},
    {0x0058000B, 73, 1, 15},     {0x0E03001F, 56, 4, 13}, {0x0E04001F, 52, 4, 12},
    {0x0E05001F, 12, 4, 3},      {0x0E060040, 40, 8, 10}, {0x0E070003, 24, 4, 6},
    {0x0E080003, 48, 4, 11},     {0x0E170003, 16, 4, 4},  {0x0E2A000B, 74, 1, 17},
    {0x30080040, 64, 8, 18},     {0x67F10003, 8, 4, 2},   {kTagLtpRowId, 0, 4, 0},
    {kTagLtpRowVersion, 4, 4, 1}};
inline constexpr ColumnDescription kTable64cColumns[] = {{0x00390040, 16, 8, 4},
                                                         {0x0E100003, 12, 4, 3},
                                                         {0x0E140003, 8, 4, 2},
                                                         {kTagLtpRowId, 0, 4, 0},
                                                         {kTagLtpRowVersion, 4, 4, 1}};
// With no one-byte or two-byte cells, all three group ends are 24 and the bitmap follows at once,
// for a row of 25 bytes.
inline constexpr ColumnDescription kAttachmentColumns[] = {
    {0x0E200003, 12, 4, 3}, {0x3704001F, 20, 4, 5},  {0x37050003, 16, 4, 4},
    {0x370B0003, 8, 4, 2},  {kTagLtpRowId, 0, 4, 0}, {kTagLtpRowVersion, 4, 4, 1}};
// The one-byte cells at 48 and 49 lie behind the wide ones although their bits are 2 and 12; 14
// columns make the row 50 + 2 = 52 bytes.
inline constexpr ColumnDescription kRecipientColumns[] = {
    {0x0C150003, 24, 4, 7},  {0x0E0F000B, 48, 1, 2},      {0x0FF90102, 32, 4, 9},
    {0x0FFE0003, 36, 4, 10}, {0x0FFF0102, 16, 4, 5},      {0x3001001F, 20, 4, 6},
    {0x3002001F, 8, 4, 3},   {0x3003001F, 12, 4, 4},      {0x300B0102, 28, 4, 8},
    {0x39000003, 40, 4, 11}, {0x39FF001F, 44, 4, 13},     {0x3A40000B, 49, 1, 12},
    {kTagLtpRowId, 0, 4, 0}, {kTagLtpRowVersion, 4, 4, 1}};
inline constexpr ColumnDescription kSearchTableIndexColumns[] = {{0x0E330014, 8, 8, 2},
                                                                 {0x0E370102, 16, 4, 3},
                                                                 {0x0E380003, 20, 4, 4},
                                                                 {kTagLtpRowId, 0, 4, 0},
                                                                 {kTagLtpRowVersion, 4, 4, 1}};
// Nine columns are one more than a single bitmap byte can mark, so the row is 40 + 2 = 42 bytes.
inline constexpr ColumnDescription kTable6d7Columns[] = {
    {0x001A001F, 36, 4, 8}, {0x0E300102, 16, 4, 4},  {0x0E310102, 12, 4, 3},
    {0x0E330014, 28, 8, 7}, {0x0E340102, 24, 4, 6},  {0x0E380003, 20, 4, 5},
    {0x0E3E0102, 8, 4, 2},  {kTagLtpRowId, 0, 4, 0}, {kTagLtpRowVersion, 4, 4, 1}};
inline constexpr ColumnDescription kTable6f8Columns[] = {{0x0E330014, 16, 8, 3},
                                                         {0x30070040, 8, 8, 2},
                                                         {kTagLtpRowId, 0, 4, 0},
                                                         {kTagLtpRowVersion, 4, 4, 1}};

// The templates a new store carries, by node ID, with their columns (no rows).
struct TableTemplate {
  Nid nid;
  // Only a view: the array behind it must outlive the entry, as the constants above do.
  std::span<const ColumnDescription> columns;
};
// The first four IDs are the ones AddFolder looks up for a new folder's tables. Their columns
// should stay in step with the schemas that later rewrite those tables, which are built from the
// same arrays.
inline constexpr TableTemplate kTemplates[] = {
    {format::kNidHierarchyTableTemplate, kHierarchyColumns},
    {format::kNidContentsTableTemplate, kContentsColumns},
    {format::kNidAssocContentsTableTemplate, kAssocContentsColumns},
    {format::kNidSearchContentsTableTemplate, kSearchContentsColumns},
    {0x64C, kTable64cColumns},
    {format::kNidAttachmentTable, kAttachmentColumns},
    {format::kNidRecipientTable, kRecipientColumns},
    {format::kNidSearchTableIndex, kSearchTableIndexColumns},
    {0x6D7, kTable6d7Columns},
    {0x6F8, kTable6f8Columns},
};

}  // namespace zorvane::pst::folder_tables
