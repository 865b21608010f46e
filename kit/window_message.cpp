/*
 * Delivers numbered messages as Qt events, either directly or through the event queue.
 */
#include "kit/window_message.h"

#include <QCoreApplication>

namespace zorvane::kit {

std::intptr_t SendWindowMessage(QObject* receiver, int number, std::intptr_t wparam) {
  if (!receiver) return 0;
  WindowMessage message(number, wparam);
  QCoreApplication::sendEvent(receiver, &message);
  return message.result();
}

void PostWindowMessage(QObject* receiver, int number, std::intptr_t wparam) {
  if (!receiver) return;
  // postEvent takes ownership and deletes the event, so it must be on the heap.
  QCoreApplication::postEvent(receiver, new WindowMessage(number, wparam));
}

}  // namespace zorvane::kit
