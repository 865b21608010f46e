// pst-write-driver: writes a PST the way the tests need one, from the command line.
//
//   pst-write-driver OUT.pst [--store-name NAME] [--folders N] [--commit-every K]
//                    [--encoding none|compressible] [--password TEXT] [--blob-mib M]
//
// Creates the store, then N folders "Folder 00001"... under the top of the personal folders
// (every tenth one nested in the one before), committing after every K folders and printing
// "committed <folders>" after each commit, so a test that kills it knows what was durable.
// --blob-mib adds, before the folders, a folder whose property holds an M MiB value.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pst/messaging/store_writer.h"

using zorvane::pst::BlockEncoding;
using zorvane::pst::Nid;
using zorvane::pst::PstCreateOptions;
using zorvane::pst::PstWriter;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT.pst [options]\n", argv[0]);
    return 2;
  }
  PstCreateOptions options;
  options.display_name = "Driver";
  options.commit_interval = std::chrono::milliseconds(0);
  options.commit_bytes = 0;
  long folders = 0, commit_every = 1, blob_mib = 0;
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    const char* value = argv[i + 1];
    if (flag == "--store-name") {
      options.display_name = value;
    } else if (flag == "--folders") {
      folders = std::atol(value);
    } else if (flag == "--commit-every") {
      commit_every = std::max(1L, std::atol(value));
    } else if (flag == "--encoding") {
      options.encoding =
          std::strcmp(value, "none") == 0 ? BlockEncoding::kNone : BlockEncoding::kPermute;
    } else if (flag == "--blob-mib") {
      blob_mib = std::atol(value);
    } else if (flag == "--password") {
      options.password = value;
    } else {
      std::fprintf(stderr, "unknown option %s\n", flag.c_str());
      return 2;
    }
  }
  auto writer = PstWriter::Create(argv[1], options);
  if (!writer.ok()) {
    std::fprintf(stderr, "%s\n", writer.message().c_str());
    return 1;
  }
  // Large values, 256 MiB per node, streamed block by block as a merge would copy them.
  zorvane::pst::NodeDatabaseWriter& db = (*writer)->database();
  std::vector<std::uint8_t> chunk(1 << 20);
  for (long done = 0; done < blob_mib;) {
    zorvane::pst::DataTreeWriter stream(&db);
    for (long part = 0; part < 256 && done < blob_mib; ++part, ++done) {
      for (std::size_t i = 0; i < chunk.size(); i += 4096)
        chunk[i] = static_cast<std::uint8_t>(done + i);
      if (!stream.Append(chunk).ok()) return 1;
    }
    auto tree = stream.Finish();
    if (!tree.ok()) {
      std::fprintf(stderr, "%s\n", tree.message().c_str());
      return 1;
    }
    zorvane::pst::PropertyBag bag;
    bag.SetWritten(zorvane::pst::MakeTag(0x6001, 0x0102), *tree);
    auto pc = zorvane::pst::WritePropertyContext(&db, bag);
    if (!pc.ok() || !db.PutNode({db.AllocateNid(0x01), pc->data, pc->subnodes, 0}).ok()) return 1;
  }
  if (blob_mib > 0 && !(*writer)->Commit().ok()) return 1;
  std::printf("committed 0\n");
  std::fflush(stdout);
  Nid parent = (*writer)->ipm_subtree();
  for (long i = 1; i <= folders; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "Folder %05ld", i);
    auto nid = (*writer)->CreateFolder(i % 10 == 0 ? parent : (*writer)->ipm_subtree(), name);
    if (!nid.ok()) {
      std::fprintf(stderr, "%s\n", nid.message().c_str());
      return 1;
    }
    parent = *nid;
    if (i % commit_every == 0) {
      if (auto s = (*writer)->Commit(); !s.ok()) {
        std::fprintf(stderr, "%s\n", s.message().c_str());
        return 1;
      }
      std::printf("committed %ld\n", i);
      std::fflush(stdout);
    }
  }
  if (auto s = (*writer)->Close(); !s.ok()) {
    std::fprintf(stderr, "%s\n", s.message().c_str());
    return 1;
  }
  std::printf("closed %ld\n", folders);
  return 0;
}
