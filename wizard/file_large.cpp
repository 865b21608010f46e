/*
 * Opens a file exclusively and keeps its size, then formats such sizes for display; the size
 * outlives Close, so it can still be read after the file is released.
 */
#include "wizard/file_large.h"

#include <cerrno>

namespace zorvane::wizard {

bool CFileLarge::Open(const QString& path) {
  file_.Close();
  auto opened = platform::ExclusiveFile::Open(path.toStdString());
  if (!opened.ok()) {
    error_text_ = QString::fromStdString(opened.message());
    if (error_text_.isEmpty()) error_text_ = QStringLiteral("Unknown Error");
    size_ = 0;
    return false;
  }
  file_ = std::move(opened).value();
  error_text_.clear();
  size_ = file_.size();
  return true;
}

void CFileLarge::Close() {
  if (!file_.is_open()) {
    error_text_ = QString::fromStdString(platform::SystemErrorText(EBADF));
    return;
  }
  error_text_.clear();
  file_.Close();
}

QString FileSizeText(std::int64_t size) {
  if (size > 1024) {
    const std::int64_t whole = size / 1024;
    // The remainder is scaled before dividing and padded to two digits: 1,100 bytes gives 1 whole
    // and 76 * 100 / 1024 = 7, shown as "1.07 KB".
    const std::int64_t hundredths = (size % 1024) * 100 / 1024;
    return QStringLiteral("%1.%2 KB").arg(whole).arg(hundredths, 2, 10, QLatin1Char('0'));
  }
  return QStringLiteral("%1 Byte").arg(size);
}

}  // namespace zorvane::wizard
