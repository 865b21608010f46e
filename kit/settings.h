// The program's remembered settings (window state, the last folder used, the merge choices) in
// the user's settings file, which is kept readable and writable by its owner alone: it names
// folders where mail archives live.
//
// User-interface thread only.
#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>

namespace zorvane::kit {

QVariant ReadSetting(const QString& key, const QVariant& fallback = {});
// Writes the value at once and keeps the file private.
void WriteSetting(const QString& key, const QVariant& value);
// Makes the settings file (created empty when missing) mode 0600. Call before the first write
// and after each, so that no other user reads it at any time.
void KeepSettingsPrivate(QSettings& settings);

}  // namespace zorvane::kit
