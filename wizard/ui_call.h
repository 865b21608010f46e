// Synchronous calls from a worker thread onto the user-interface thread.
//
// The merge worker writes labels, bars and log lines and asks for passwords by running small
// functions on the user-interface thread and waiting until each has run, so the display is
// always in step with the job. The gate can be closed from the user-interface thread (when the
// page goes away): waiting calls return at once and later calls do nothing, so a worker never
// waits on a thread that is itself waiting for the worker to end.
//
// Construct, Open and Close on the user-interface thread; Call from any thread.
#pragma once

#include <QObject>
#include <functional>
#include <memory>

namespace zorvane::wizard {

class UiCallGate {
 public:
  // `context` lives on the user-interface thread; calls run in its event handling.
  explicit UiCallGate(QObject* context);
  UiCallGate(const UiCallGate&) = delete;
  UiCallGate& operator=(const UiCallGate&) = delete;
  ~UiCallGate();

  // Runs `call` on the user-interface thread and waits for it. Called on that thread itself, it
  // runs at once. False (and `call` not run) when the gate is closed.
  bool Call(const std::function<void()>& call);

  void Close();
  void Open();

 private:
  struct Shared;
  class Receiver;
  std::shared_ptr<Shared> shared_;
  Receiver* receiver_;
};

}  // namespace zorvane::wizard
