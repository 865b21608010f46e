/*
 * Starts the handler on a detached thread and waits there for it to end, so the caller returns at
 * once. The thread holds its own copies of the strings and the callback. Success is silent; a
 * failed start, a non-zero exit status and death by signal all go through `report`, which queues
 * the callback back to the thread of `context`.
 */
#include "kit/desktop_open.h"

#include <spawn.h>
#include <sys/wait.h>

#include <QFile>
#include <QPointer>
#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace zorvane::kit {

void OpenWithDesktopChecked(QObject* context, const std::string& handler, const QString& target,
                            std::function<void(const QString& reason)> on_failure) {
  const auto report = [guard = QPointer<QObject>(context), on_failure](const QString& reason) {
    if (!guard) return;
    QMetaObject::invokeMethod(
        guard.data(),
        [guard, on_failure, reason] {
          if (guard && on_failure) on_failure(reason);
        },
        Qt::QueuedConnection);
  };
  // A relative path that starts with '-' would be read as an option by the handler.
  std::string argument = QFile::encodeName(target).toStdString();
  // For example "-a.pst" becomes "./-a.pst", the same file; a target starting with any other
  // character passes unchanged.
  if (!argument.empty() && argument[0] == '-') argument = "./" + argument;
  const QString program = QString::fromStdString(handler);
  std::thread([handler, argument, program, report] {
    char* const argv[] = {const_cast<char*>(handler.c_str()), const_cast<char*>(argument.c_str()),
                          nullptr};
    pid_t child = 0;
    // posix_spawnp returns the error number itself, so the message is built from `started` and not
    // from errno.
    const int started = ::posix_spawnp(&child, handler.c_str(), nullptr, nullptr, argv, environ);
    if (started != 0) {
      report(QStringLiteral("%1 could not be started: %2")
                 .arg(program, QString::fromLocal8Bit(std::strerror(started))));
      return;
    }
    int status = 0;
    // A wait interrupted by a signal is retried; any other wait error ends the thread without a
    // report.
    while (::waitpid(child, &status, 0) < 0) {
      if (errno != EINTR) return;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    if (WIFEXITED(status)) {
      report(QStringLiteral("%1 ended with status %2: no program could open it.")
                 .arg(program)
                 .arg(WEXITSTATUS(status)));
    } else {
      report(QStringLiteral("%1 was ended by a signal.").arg(program));
    }
  }).detach();
}

}  // namespace zorvane::kit
