/*
 * Opens mail sources that are not PST files by staging them into a store and wrapping that in a
 * StoreFile with a reader, so the rest of the library treats it like a PST opened read-only. The
 * process's observer hears of progress and of what was skipped; damage found per item is kept with
 * the file for later lookup.
 */
#include "rdo/staged_sources.h"

#include <mutex>

#include "rdo/store_file.h"
#include "sources/mail_sources.h"

namespace zorvane::rdo {
namespace {

std::mutex observer_mutex;
StagingObserver& Observer() {
  static StagingObserver observer;
  return observer;
}

StagingObserver CurrentObserver() {
  // The observer is copied out under the lock, so a long staging does not hold up
  // SetStagingObserver and keeps the observer it began with.
  std::lock_guard lock(observer_mutex);
  return Observer();
}

}  // namespace

void SetStagingObserver(StagingObserver observer) {
  std::lock_guard lock(observer_mutex);
  Observer() = std::move(observer);
}

bool IsStagedSource(const std::string& path) {
  return sources::IsStagedKind(sources::DetectSourceKind(path));
}

Result<std::shared_ptr<StoreFile>> StoreFile::OpenStaged(const std::string& path) {
  const StagingObserver observer = CurrentObserver();
  sources::StagingProgress progress;
  if (observer.progress) {
    progress = [&observer, &path](std::uint64_t done, std::uint64_t total) {
      return observer.progress(path, done, total);
    };
  }
  auto staged = sources::StageSource(path, progress);
  if (!staged.ok()) return staged.status();
  if (observer.note) {
    // Notes are passed on only after staging has succeeded; a failed or stopped one has already
    // returned its status.
    for (const std::string& note : staged->skipped) observer.note(path, note);
  }
  std::shared_ptr<StoreFile> file(new StoreFile());
  file->path_ = path;
  file->reader_ = std::move(staged->store);
  file->staged_damage_ =
      std::make_shared<const std::unordered_map<pst::Nid, std::string>>(std::move(staged->damage));
  return file;
}

std::string StoreFile::StagedDamage(pst::Nid nid) const {
  if (staged_damage_ == nullptr) return {};
  const auto found = staged_damage_->find(nid);
  return found != staged_damage_->end() ? found->second : std::string();
}

}  // namespace zorvane::rdo
