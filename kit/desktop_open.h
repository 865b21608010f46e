// Opening a document, folder or address with the desktop's program for it (xdg-open), and
// learning whether that worked: the program's exit status is watched on a thread of its own, and
// a failure is reported back on the user-interface thread, so the window can say what could not
// be opened and where it is.
//
// Call on the user-interface thread; `on_failure` runs there, and not at all once `context` is
// gone. The program is started without a shell, with the target as its one argument.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <string>

namespace zorvane::kit {

// Starts `handler` with `target`; when it cannot be started or ends with a failure, calls
// `on_failure` with the reason.
void OpenWithDesktopChecked(QObject* context, const std::string& handler, const QString& target,
                            std::function<void(const QString& reason)> on_failure);

}  // namespace zorvane::kit
