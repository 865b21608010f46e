// A small writer of compound files for the tests: a tree of storages and streams laid out in
// either sector size (streams under 4096 bytes in the mini stream), with where each part went, so
// that a test can then damage a chosen table, chain or size. Also the pieces of a message file
// (property streams) built from values.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pst/util/endian.h"

namespace zorvane::sources::testing {

// Builds a whole compound file in memory from a tree of nodes and reports where its parts landed.
// Tests make the tree with Stream and Storage and hand it to BuildCompoundFile, which numbers the
// nodes, sizes the parts, lays out the sectors and returns a BuiltFile. The offsets and first
// sectors in that result let a test overwrite a chosen field before saving the bytes.
// PackagedNative stands apart: it makes the contents of one stream that can be placed in such a
// tree.
struct Node {
  std::string name;
  bool storage = false;
  std::vector<std::uint8_t> data;
  std::vector<Node> children;
};

inline Node Stream(std::string name, std::vector<std::uint8_t> data) {
  return {std::move(name), false, std::move(data), {}};
}
inline Node Storage(std::string name, std::vector<Node> children) {
  return {std::move(name), true, {}, std::move(children)};
}

// Both maps are keyed by the bare name, without the path. When a name occurs twice in the tree,
// the later node in breadth-first order replaces the earlier one, so look up only names that are
// unique.
struct BuiltFile {
  std::vector<std::uint8_t> bytes;
  std::uint32_t sector_size = 512;
  std::size_t fat_offset = 0;                         // of the first FAT sector
  std::map<std::string, std::size_t> entry_offsets;   // directory entry of each name
  std::map<std::string, std::uint32_t> first_sector;  // of each stream in regular sectors
  // The header fills one whole sector ahead of sector 0, hence the + 1: sector 4 begins at 2560
  // with 512-byte sectors and at 20480 with 4096-byte ones.
  std::size_t SectorOffset(std::uint32_t s) const { return (std::size_t{s} + 1) * sector_size; }
};

inline BuiltFile BuildCompoundFile(const Node& root, std::uint32_t sector_size = 512) {
  using pst::StoreU16;
  using pst::StoreU32;
  using pst::StoreU64;
  constexpr std::uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kFatSect = 0xFFFFFFFD;
  // Flatten the tree: entry 0 is the root.
  std::vector<const Node*> nodes;
  // kids[i] holds the entry numbers of node i's children. It must grow in step with nodes so that
  // one index serves both.
  std::vector<std::vector<std::uint32_t>> kids;
  nodes.push_back(&root);
  kids.emplace_back();
  // nodes grows while this loop runs, which numbers the tree breadth first and gives siblings
  // consecutive numbers. The index survives reallocation, and the stored pointers lead into the
  // caller's tree, not into this vector.
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    for (const Node& c : nodes[i]->children) {
      kids[i].push_back(static_cast<std::uint32_t>(nodes.size()));
      nodes.push_back(&c);
      kids.emplace_back();
    }
  }
  const std::uint32_t per_sector = sector_size / 4;
  auto sectors_for = [&](std::size_t bytes) {
    return static_cast<std::uint32_t>((bytes + sector_size - 1) / sector_size);
  };
  // The mini stream: small streams in 64-byte units.
  std::vector<std::uint8_t> mini;
  std::vector<std::uint32_t> mini_fat;
  // An empty stream keeps this end marker as its start, since neither layout pass gives it any
  // space.
  std::vector<std::uint32_t> start(nodes.size(), kEnd);
  std::uint32_t big_sectors = 0;
  for (std::size_t i = 1; i < nodes.size(); ++i) {
    const Node& n = *nodes[i];
    if (n.storage || n.data.empty()) continue;
    if (n.data.size() < 4096) {
      const std::uint32_t first = static_cast<std::uint32_t>(mini.size() / 64);
      // A stream of 100 bytes takes two units: if it is the first, its mini FAT entries are 1 and
      // the end marker, and padding to 128 bytes makes the next stream start at unit 2.
      const std::uint32_t count = static_cast<std::uint32_t>((n.data.size() + 63) / 64);
      start[i] = first;
      for (std::uint32_t k = 0; k < count; ++k)
        mini_fat.push_back(k + 1 < count ? first + k + 1 : kEnd);
      mini.insert(mini.end(), n.data.begin(), n.data.end());
      mini.resize(std::size_t{first + count} * 64, 0);
    } else {
      big_sectors += sectors_for(n.data.size());
    }
  }
  const std::uint32_t dir_sectors = sectors_for(nodes.size() * 128);
  const std::uint32_t mini_fat_sectors = sectors_for(mini_fat.size() * 4);
  const std::uint32_t mini_sectors = sectors_for(mini.size());
  const std::uint32_t others = dir_sectors + mini_fat_sectors + mini_sectors + big_sectors;
  // The FAT needs entries for its own sectors too, so its size is found by growing it until it
  // fits. With 512-byte sectors, 127 other sectors fit in one FAT sector, while 128 need a second.
  std::uint32_t fat_sectors = 1;
  while (fat_sectors * per_sector < others + fat_sectors) ++fat_sectors;
  const std::uint32_t total = fat_sectors + others;

  BuiltFile out;
  out.sector_size = sector_size;
  out.bytes.assign(std::size_t{total + 1} * sector_size, 0);
  std::vector<std::uint32_t> fat(std::size_t{fat_sectors} * per_sector, kFree);
  std::uint32_t next = 0;
  // Hands out the next run of consecutive sectors and links them, so the order of the calls is the
  // order of the parts in the file. A count of zero takes nothing and gives the end marker.
  auto chain = [&](std::uint32_t count) {
    const std::uint32_t first = next;
    for (std::uint32_t k = 0; k < count; ++k) fat[first + k] = k + 1 < count ? first + k + 1 : kEnd;
    next += count;
    return count ? first : kEnd;
  };
  // The FAT takes the first sectors, so its k-th sector is sector k. The list in the header and
  // fat_offset both rely on that.
  for (std::uint32_t k = 0; k < fat_sectors; ++k) fat[next++] = kFatSect;
  const std::uint32_t dir_first = chain(dir_sectors);
  const std::uint32_t mini_fat_first = chain(mini_fat_sectors);
  const std::uint32_t mini_first = chain(mini_sectors);
  std::uint8_t* h = out.bytes.data();
  const std::uint8_t signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::copy(signature, signature + 8, h);
  StoreU16(h + 24, 0x3E);
  StoreU16(h + 26, sector_size == 512 ? 3 : 4);
  StoreU16(h + 28, 0xFFFE);
  // Sector sizes are stored as powers of two: 9 for 512, 12 for 4096, and below that 6 for the
  // 64-byte units.
  StoreU16(h + 30, sector_size == 512 ? 9 : 12);
  StoreU16(h + 32, 6);
  StoreU32(h + 40, sector_size == 512 ? 0 : dir_sectors);
  StoreU32(h + 44, fat_sectors);
  StoreU32(h + 48, dir_first);
  StoreU32(h + 56, 4096);
  StoreU32(h + 60, mini_fat_sectors ? mini_fat_first : kEnd);
  StoreU32(h + 64, mini_fat_sectors);
  StoreU32(h + 68, kEnd);
  for (int k = 0; k < 109; ++k)
    StoreU32(h + 76 + 4 * k, k < static_cast<int>(fat_sectors) ? k : kFree);
  out.fat_offset = out.SectorOffset(0);
  // Big streams, then the tables and the directory.
  for (std::size_t i = 1; i < nodes.size(); ++i) {
    const Node& n = *nodes[i];
    if (n.storage || n.data.size() < 4096) continue;
    // The sector count must come from the same rounding as in the sizing pass above, or the chains
    // would not end exactly at total.
    start[i] = chain(sectors_for(n.data.size()));
    out.first_sector[n.name] = start[i];
    std::copy(n.data.begin(), n.data.end(), out.bytes.begin() + out.SectorOffset(start[i]));
  }
  for (std::uint32_t s = 0; s < mini_sectors; ++s) {
    const std::size_t from = std::size_t{s} * sector_size;
    const std::size_t n = std::min<std::size_t>(sector_size, mini.size() - from);
    std::copy_n(mini.begin() + from, n, out.bytes.begin() + out.SectorOffset(mini_first + s));
  }
  for (std::size_t k = 0; k < mini_fat.size(); ++k) {
    StoreU32(&out.bytes[out.SectorOffset(mini_fat_first) + 4 * k], mini_fat[k]);
  }
  // Pad the mini FAT's last sector with free entries.
  for (std::size_t k = mini_fat.size(); k < std::size_t{mini_fat_sectors} * per_sector; ++k) {
    StoreU32(&out.bytes[out.SectorOffset(mini_fat_first) + 4 * k], kFree);
  }
  for (std::size_t k = 0; k < fat.size(); ++k) StoreU32(&out.bytes[out.fat_offset + 4 * k], fat[k]);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const std::size_t at =
        out.SectorOffset(dir_first) + 128 * i;  // directory sectors are consecutive
    std::uint8_t* e = &out.bytes[at];
    const Node& n = *nodes[i];
    const std::string name = i == 0 ? "Root Entry" : n.name;
    for (std::size_t c = 0; c < name.size() && c < 31; ++c) {
      e[2 * c] = static_cast<std::uint8_t>(name[c]);
    }
    // The length is in bytes and counts the terminator: "big" gives 8, and the cap of 31
    // characters gives 64, the whole name field.
    StoreU16(e + 64, static_cast<std::uint16_t>(2 * (std::min<std::size_t>(name.size(), 31) + 1)));
    e[66] = i == 0 ? 5 : n.storage ? 1 : 2;
    e[67] = 1;  // black
    StoreU32(e + 68, kFree);
    StoreU32(e + 72, kFree);
    StoreU32(e + 76, kids[i].empty() ? kFree : kids[i][0]);
    out.entry_offsets[name] = at;
    if (i == 0) {
      // The root entry carries the mini stream itself, so damaging its start or size affects the
      // small streams together.
      StoreU32(e + 116, mini_sectors ? mini_first : kEnd);
      StoreU64(e + 120, mini.size());
    } else if (!n.storage) {
      StoreU32(e + 116, start[i]);
      StoreU64(e + 120, n.data.size());
    } else {
      StoreU32(e + 116, 0);
    }
  }
  // Siblings as a chain of right links.
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    // Children hang in the order given, not sorted by name: the parent points at the first, and
    // each one points at the next.
    for (std::size_t k = 0; k + 1 < kids[i].size(); ++k) {
      StoreU32(&out.bytes[out.SectorOffset(dir_first) + 128 * kids[i][k] + 72], kids[i][k + 1]);
    }
  }
  return out;
}

// The native data of an OLE package holding a file `name` with these contents.
inline std::vector<std::uint8_t> PackagedNative(const std::string& name, const std::string& data) {
  auto number = [](std::uint32_t v, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += static_cast<char>(v >> (8 * i));
    return out;
  };
  // Built by count, because a "\0" literal appended as a C string would add nothing.
  const std::string nul(1, '\0');
  // For "notes.txt" holding "packaged" the body is 2 + 10 + 13 + 4 + 4 + 10 + 4 + 8 = 55 bytes,
  // and the length put in front of it makes 59.
  const std::string body = number(2, 2) + name + nul + "C:\\" + name + nul + number(0x30000, 4) +
                           number(static_cast<std::uint32_t>(name.size() + 1), 4) + name + nul +
                           number(static_cast<std::uint32_t>(data.size()), 4) + data;
  const std::string all = number(static_cast<std::uint32_t>(body.size()), 4) + body;
  return std::vector<std::uint8_t>(all.begin(), all.end());
}

}  // namespace zorvane::sources::testing
