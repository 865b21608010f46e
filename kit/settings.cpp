#include "kit/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace zorvane::kit {

QVariant ReadSetting(const QString& key, const QVariant& fallback) {
  QSettings settings;
  return settings.value(key, fallback);
}

void WriteSetting(const QString& key, const QVariant& value) {
  QSettings settings;
  KeepSettingsPrivate(settings);
  settings.setValue(key, value);
  settings.sync();
  KeepSettingsPrivate(settings);
}

void KeepSettingsPrivate(QSettings& settings) {
  const QString path = settings.fileName();
  if (path.isEmpty() || settings.format() != QSettings::NativeFormat) return;
  const QFileInfo info(path);
  if (!info.exists()) {
    // Its folder holds the program's settings only: the owner's alone as well.
    if (QDir().mkpath(info.absolutePath()))
      ::chmod(QFile::encodeName(info.absolutePath()).constData(), 0700);
    // Created private, so the first write never lands in a file others can read.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    return;
  }
  if (info.isSymLink()) return;
  ::chmod(QFile::encodeName(path).constData(), 0600);
}

}  // namespace zorvane::kit
