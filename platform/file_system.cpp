// The questions about names that every FileSystem answers the same way, from its Look.
#include "platform/file_system.h"

namespace zorvane::platform {

bool FileSystem::NameTaken(const std::string& path) {
  if (path.empty()) return false;
  auto info = Look(path, FollowLinks::kNo);
  return info.ok() || info.status().code() != StatusCode::kNotFound;
}

std::optional<FileIdentity> FileSystem::IdentityOf(const std::string& path) {
  if (path.empty()) return std::nullopt;
  auto info = Look(path, FollowLinks::kYes);
  if (!info.ok()) return std::nullopt;
  return info->identity;
}

bool FileSystem::SameFile(const std::string& a, const std::string& b) {
  const std::optional<FileIdentity> first = IdentityOf(a);
  const std::optional<FileIdentity> second = IdentityOf(b);
  return first.has_value() && second.has_value() && *first == *second;
}

bool FileSystem::RemoveIfSameFile(const std::string& path, const FileIdentity& identity) {
  if (path.empty()) return false;
  // The name itself, not what a link leads to: a link put in the file's place is not the file.
  auto info = Look(path, FollowLinks::kNo);
  if (!info.ok() || info->kind != FileKind::kRegular || !(info->identity == identity)) {
    return false;
  }
  return RemoveFile(path).ok();
}

}  // namespace zorvane::platform
