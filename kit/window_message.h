// The program's own window messages as Qt events.
//
// Windows, pages and the merge worker talk through numbered messages with one argument and an
// integer answer. Each becomes a QEvent whose type is the message number. Send delivers at once
// on the calling (user-interface) thread and returns the receiver's answer; Post queues the
// message for the receiver's thread and may be called from any thread.
#pragma once

#include <QEvent>
#include <QObject>
#include <cstdint>

namespace zorvane::kit {

class WindowMessage : public QEvent {
 public:
  explicit WindowMessage(int number, std::intptr_t wparam = 0)
      : QEvent(static_cast<QEvent::Type>(number)), wparam_(wparam) {}

  int number() const { return static_cast<int>(type()); }
  std::intptr_t wparam() const { return wparam_; }
  std::intptr_t result() const { return result_; }
  void set_result(std::intptr_t result) {
    result_ = result;
    accept();
  }

 private:
  std::intptr_t wparam_;
  std::intptr_t result_ = 0;
};

// True when `event` is the program message `number`.
inline bool IsMessage(const QEvent* event, int number) {
  return static_cast<int>(event->type()) == number;
}

// Delivers the message now and returns the answer (0 when the receiver does not handle it).
std::intptr_t SendWindowMessage(QObject* receiver, int number, std::intptr_t wparam = 0);

// Queues the message; the receiver handles it when its thread next takes events.
void PostWindowMessage(QObject* receiver, int number, std::intptr_t wparam = 0);

}  // namespace zorvane::kit
