// The merge's advanced choices: what the command-line merger offers beyond the wizard's pages
// (skipping duplicates, a size limit per file, a date window, kinds of item, folders left out,
// adding to an existing PST file, a password for the new file). One line sums them up, they
// are remembered in the program's settings (but never the password), and they are copied into
// the merge-options record when the options page is left with Next.
//
// Plain values; user-interface thread only (Load and Save touch the settings).
#pragma once

#include <QDate>
#include <QString>
#include <QStringList>
#include <cstdint>

#include "engine/merge_options.h"

namespace zorvane::wizard {

struct AdvancedChoices {
  bool skip_duplicates = false;
  bool limit_size = false;
  int max_size_gb = 50;          // Outlook's usual limit
  QDate after;                   // items on or after this day (UTC); null: no bound
  QDate before;                  // items before this day (UTC); null: no bound
  std::uint32_t only_kinds = 0;  // engine::ItemKind bits; 0: every kind
  QStringList excluded_folders;  // paths below the top folder, "/" between names
  QString into_path;             // an existing PST file to add to; empty: a new file
  bool protect = false;          // the new file gets a password (typed each time, never kept)

  bool operator==(const AdvancedChoices&) const = default;

  // Whether anything differs from a plain merge.
  bool Any() const { return !(*this == AdvancedChoices()); }
  // One line for the options page and the log, e.g. "Skip duplicates; only mail; from
  // 2024-01-01". "None" when nothing is chosen.
  QString Summary() const;
  // Copies the choices into `options`; `password` protects the new file when `protect` is set.
  void ApplyTo(engine::MergeOptions& options, const std::u16string& password) const;

  static AdvancedChoices Load();
  void Save() const;
};

// "mail, contacts" for kind bits.
QString KindNames(std::uint32_t kinds);

}  // namespace zorvane::wizard
