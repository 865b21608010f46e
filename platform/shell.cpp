#include "platform/shell.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"

namespace zorvane::platform {

Status OpenWithDesktop(const std::string& path_or_url, const std::string& handler) {
  if (path_or_url.empty()) return Status::Error("Nothing to open");
  // A relative path that starts with '-' would be read as an option by the handler.
  const std::string target = path_or_url[0] == '-' ? "./" + path_or_url : path_or_url;
  char* const argv[] = {const_cast<char*>(handler.c_str()), const_cast<char*>(target.c_str()),
                        nullptr};

  // A pipe with close-on-exec tells the parent whether exec succeeded.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return Status::Error(SystemErrorText(errno));
  const pid_t child = ::fork();
  if (child < 0) {
    const int error_code = errno;
    ::close(report[0]);
    ::close(report[1]);
    return Status::Error("Cannot start " + handler + ": " + SystemErrorText(error_code));
  }
  if (child == 0) {
    // Double fork: the handler is re-parented to init and never becomes our zombie.
    ::setsid();
    if (::fork() != 0) ::_exit(0);
    ::execvp(handler.c_str(), argv);
    const int error_code = errno;
    (void)!::write(report[1], &error_code, sizeof error_code);
    ::_exit(127);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int exec_error = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &exec_error, sizeof exec_error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof exec_error))
    return Status::Error("Cannot start " + handler + ": " + SystemErrorText(exec_error));
  return Status::Ok();
}

}  // namespace zorvane::platform
