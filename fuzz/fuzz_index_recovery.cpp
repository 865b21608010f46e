// libFuzzer target for index recovery: the scan for intact B-tree pages and blocks, and the
// search for the newest complete trees, over any bytes, in both layouts.
#include <cstdint>

#include "platform/memory_file_system.h"
#include "platform/read_only_file.h"
#include "pst/ndb/index_recovery.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorvane;
  platform::MemoryFileSystem memory;
  memory.SetContents("/fuzz.pst", std::vector<std::uint8_t>(data, data + size));
  for (pst::FileFormat format : {pst::FileFormat::kUnicode, pst::FileFormat::kAnsi}) {
    auto file = platform::ReadOnlyFile::Open("/fuzz.pst", &memory);
    if (!file.ok()) return 0;
    const pst::format::Layout& layout = pst::format::LayoutOf(format);
    pst::BTreePageScan scan(*file, layout);
    (void)scan.NewestTree(pst::format::kPageNbt);
    (void)scan.NewestTree(pst::format::kPageBbt);
    std::size_t duplicates = 0;
    (void)pst::ScanBlocks(*file, layout, &duplicates);
  }
  return 0;
}
