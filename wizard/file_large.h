// CFileLarge: opens a chosen source file read-only and exclusively, only to learn its size and
// to make sure no other program holds it.
//
// The error text is the system's own message for the failure. User-interface thread (the
// source page); the object is not shared.
#pragma once

#include <QString>
#include <cstdint>

#include "platform/files.h"

namespace zorvane::wizard {

class CFileLarge {
 public:
  CFileLarge() = default;
  CFileLarge(const CFileLarge&) = delete;
  CFileLarge& operator=(const CFileLarge&) = delete;
  virtual ~CFileLarge() = default;

  // Opens an existing file; on failure sets the error text and answers false.
  bool Open(const QString& path);
  // The size read at open; -1 when it could not be read.
  std::int64_t GetSize() const { return size_; }
  // Closes the file; called with nothing open it sets the error text instead.
  void Close();
  QString GetErrorText() const { return error_text_; }

 private:
  platform::ExclusiveFile file_;
  QString error_text_;
  std::int64_t size_ = 0;
};

// The size column's text: "<n> Byte" up to 1,024 bytes, else kilobytes with two decimals
// (truncated, so the integer part is the whole kilobytes), e.g. "9765.62 KB".
QString FileSizeText(std::int64_t size);

}  // namespace zorvane::wizard
