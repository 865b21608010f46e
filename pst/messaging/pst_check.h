// CheckPst: validates a PST file against the format, whoever wrote it, and says what is wrong,
// one human-readable line per problem (an empty list for a clean file).
//
// It checks the header and its CRCs; every B-tree page (type, signature, CRC, levels, key order)
// and every block (trailer, CRC, inside the file); that the allocation maps mark everything in
// use and agree with the header's free total; that every block is reachable and its reference
// count matches its users; that every heap, property context and table context opens; the
// mandatory nodes and store properties; and that folders, their hierarchy tables, their NBT
// parents and their counts agree. The file is only read. Memory does not grow with the number
// of blocks: they are checked as the walk meets them, against allocation maps read again as
// needed, and their users are counted a window of a million keys at a time (a larger file is
// walked again for each further window). Safe to call from any thread (each call works on its
// own state).
//
// Outlook itself leaves a few things that the format forbids (a header free-space total that
// disagrees with the allocation maps, an ANSI file that ends inside an allocation-map section):
// in a user's file these are notes. Strict mode, for files this project writes, makes them
// problems and also holds the file to Outlook's own layout: heap allocations in Outlook's
// order, row-matrix blocks filled to full size, and the internal nodes of a new Outlook store.
#pragma once

#include <string>
#include <vector>

#include "platform/file_system.h"

namespace zorvane::pst {

struct CheckOptions {
  bool strict = false;
  platform::FileSystem* file_system = nullptr;  // where the file is; null: the real one
};

std::vector<std::string> CheckPst(const std::string& path, CheckOptions options = {});

// The problems, and notes on what could not be checked or what Outlook leaves too (not
// problems: a clean file may have notes).
struct CheckReport {
  std::vector<std::string> problems;
  std::vector<std::string> notes;
};
CheckReport CheckPstReport(const std::string& path, CheckOptions options = {});

}  // namespace zorvane::pst
