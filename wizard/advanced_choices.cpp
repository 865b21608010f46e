/*
 * Carries the advanced choices between the plain record, the program's settings, a one-line
 * summary and the engine's merge options. Save and Load share the same keys, so what one writes
 * the other reads back. ApplyTo is the way into a merge. Adding to an existing file rules out a
 * size limit and a new password, and both Summary and ApplyTo keep to that even when the record
 * has them set.
 */
#include "wizard/advanced_choices.h"

#include <QFileInfo>

#include "kit/settings.h"

namespace zorvane::wizard {
namespace {

// The order here is the order of the names in KindNames, whatever the value of the bits.
constexpr struct {
  std::uint32_t bit;
  const char* name;
} kKinds[] = {
    {engine::ItemKindMail, "mail"},         {engine::ItemKindContacts, "contacts"},
    {engine::ItemKindCalendar, "calendar"}, {engine::ItemKindTasks, "tasks"},
    {engine::ItemKindNotes, "notes"},       {engine::ItemKindJournal, "journal"},
};

QString Key(const char* name) { return QStringLiteral("Advanced/") + QLatin1String(name); }

// The start of `day` in UTC: 2024-01-01 gives "2024-01-01T00:00:00Z". A null day gives an empty
// string, the form in which ApplyTo passes on a missing bound.
std::u16string DateBound(const QDate& day) {
  if (!day.isValid()) return {};
  return (day.toString(Qt::ISODate) + QStringLiteral("T00:00:00Z")).toStdU16String();
}

}  // namespace

// Zero gives an empty string, so Summary tests for it first; bits not in the table are passed
// over.
QString KindNames(std::uint32_t kinds) {
  QStringList names;
  for (const auto& kind : kKinds)
    if (kinds & kind.bit) names << QLatin1String(kind.name);
  return names.join(QStringLiteral(", "));
}

QString AdvancedChoices::Summary() const {
  QStringList parts;
  if (!into_path.isEmpty())
    parts << QStringLiteral("add to %1").arg(QFileInfo(into_path).fileName());
  if (skip_duplicates) parts << QStringLiteral("skip duplicates");
  if (limit_size && into_path.isEmpty())
    parts << QStringLiteral("at most %1 GB a file").arg(max_size_gb);
  if (only_kinds != 0) parts << QStringLiteral("only %1").arg(KindNames(only_kinds));
  if (after.isValid()) parts << QStringLiteral("from %1").arg(after.toString(Qt::ISODate));
  if (before.isValid()) parts << QStringLiteral("before %1").arg(before.toString(Qt::ISODate));
  if (!excluded_folders.isEmpty()) {
    parts << (excluded_folders.size() == 1
                  ? QStringLiteral("leave out \"%1\"").arg(excluded_folders.front())
                  : QStringLiteral("leave out %1 folders").arg(excluded_folders.size()));
  }
  if (protect && into_path.isEmpty()) parts << QStringLiteral("password-protected");
  if (parts.isEmpty()) return QStringLiteral("None");
  QString line = parts.join(QStringLiteral("; "));
  // Indexing needs a non-empty line, which the early "None" above ensures.
  line[0] = line[0].toUpper();
  return line;
}

void AdvancedChoices::ApplyTo(engine::MergeOptions& options, const std::u16string& password) const {
  options.SkipDuplicates = skip_duplicates;
  options.IntoPath = into_path.toStdU16String();
  // Widened before the shift, because 2 << 30 already overflows a 32-bit int; 50 GB becomes
  // 53687091200 bytes. Zero stands for no limit.
  options.MaxSize =
      limit_size && into_path.isEmpty() ? static_cast<std::uint64_t>(max_size_gb) << 30 : 0;
  options.After = DateBound(after);
  options.Before = DateBound(before);
  options.OnlyKinds = only_kinds;
  // The record may come in with folders from an earlier call; without this they would pile up.
  options.ExcludedFolders.clear();
  for (const QString& folder : excluded_folders)
    options.ExcludedFolders.push_back(folder.toStdU16String());
  // A preview sets its own flag after this call.
  options.DryRun = false;
  // Adding to a file keeps its own password; a new file gets one only when asked for.
  if (into_path.isEmpty()) options.Password = protect ? password : std::u16string();
}

AdvancedChoices AdvancedChoices::Load() {
  AdvancedChoices choices;
  choices.skip_duplicates = kit::ReadSetting(Key("SkipDuplicates"), false).toBool();
  choices.limit_size = kit::ReadSetting(Key("LimitSize"), false).toBool();
  // Text that is no number reads as 0 and so becomes 1; the range is that of the dialog's spin
  // box.
  choices.max_size_gb = std::clamp(kit::ReadSetting(Key("MaxSizeGB"), 50).toInt(), 1, 1024);
  // A missing or malformed day parses to a null date, which means no bound.
  choices.after = QDate::fromString(kit::ReadSetting(Key("After")).toString(), Qt::ISODate);
  choices.before = QDate::fromString(kit::ReadSetting(Key("Before")).toString(), Qt::ISODate);
  // Only the low six bits survive, so a stored 0x41 becomes 0x01.
  choices.only_kinds = kit::ReadSetting(Key("OnlyKinds"), 0).toUInt() & 0x3Fu;
  choices.excluded_folders = kit::ReadSetting(Key("ExcludedFolders")).toStringList();
  choices.into_path = kit::ReadSetting(Key("Into")).toString();
  // A file to add to that has gone is not a choice any more.
  if (!choices.into_path.isEmpty() && !QFileInfo(choices.into_path).isFile())
    choices.into_path.clear();
  return choices;
}

// `protect` is not written, so it is false after a Load. A null day is stored as an empty string,
// which replaces an older stored day.
void AdvancedChoices::Save() const {
  kit::WriteSetting(Key("SkipDuplicates"), skip_duplicates);
  kit::WriteSetting(Key("LimitSize"), limit_size);
  kit::WriteSetting(Key("MaxSizeGB"), max_size_gb);
  kit::WriteSetting(Key("After"), after.isValid() ? after.toString(Qt::ISODate) : QString());
  kit::WriteSetting(Key("Before"), before.isValid() ? before.toString(Qt::ISODate) : QString());
  kit::WriteSetting(Key("OnlyKinds"), only_kinds);
  kit::WriteSetting(Key("ExcludedFolders"), excluded_folders);
  kit::WriteSetting(Key("Into"), into_path);
}

}  // namespace zorvane::wizard
