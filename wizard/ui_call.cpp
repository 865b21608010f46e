/*
 * Lets a worker run a function on the user-interface thread by posting it as a Qt event and
 * blocking until it has run or the gate closes. Call queues a request, Receiver::event runs it and
 * marks it done, and the condition variable wakes the waiter. One mutex guards the closed flag,
 * the generation and the done flags.
 */
#include "wizard/ui_call.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <condition_variable>
#include <mutex>

namespace zorvane::wizard {

struct UiCallGate::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  bool closed = false;
  // Bumped by Close, so a call still queued from before a Close never runs after an Open.
  unsigned generation = 0;
};

namespace {

const QEvent::Type kCallEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// Shared by the queued event and the waiting Call, so a Call released early by Close leaves the
// event a valid request.
struct Request {
  std::function<void()> call;
  unsigned generation = 0;
  bool done = false;
};

class CallEvent : public QEvent {
 public:
  CallEvent(std::shared_ptr<Request> request) : QEvent(kCallEvent), request(std::move(request)) {}
  std::shared_ptr<Request> request;
};

}  // namespace

class UiCallGate::Receiver : public QObject {
 public:
  Receiver(QObject* parent, std::shared_ptr<Shared> shared)
      : QObject(parent), shared_(std::move(shared)) {}

  bool event(QEvent* event) override {
    if (event->type() != kCallEvent) return QObject::event(event);
    auto& request = *static_cast<CallEvent*>(event)->request;
    bool current;
    {
      std::lock_guard lock(shared_->mutex);
      current = !shared_->closed && shared_->generation == request.generation;
    }
    // Runs with the mutex released, because the function may itself call Close or Call, which lock
    // it again.
    if (current) request.call();
    {
      std::lock_guard lock(shared_->mutex);
      request.done = true;
    }
    shared_->changed.notify_all();
    return true;
  }

 private:
  std::shared_ptr<Shared> shared_;
};

UiCallGate::UiCallGate(QObject* context)
    : shared_(std::make_shared<Shared>()), receiver_(new Receiver(context, shared_)) {}

UiCallGate::~UiCallGate() {
  Close();
  // The receiver belongs to the context object; when the gate outlives it, Qt has deleted it.
}

bool UiCallGate::Call(const std::function<void()>& call) {
  // Waiting here would block the very thread that has to deliver the event.
  if (QThread::currentThread() == receiver_->thread()) {
    {
      std::lock_guard lock(shared_->mutex);
      if (shared_->closed) return false;
    }
    call();
    return true;
  }
  auto request = std::make_shared<Request>();
  request->call = call;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->closed) return false;
    request->generation = shared_->generation;
    // Posted under the lock, so a Close is either seen by the check above or bumps the generation
    // after it was recorded. Qt owns the event from here.
    QCoreApplication::postEvent(receiver_, new CallEvent(request));
  }
  std::unique_lock lock(shared_->mutex);
  // Compares generations because an Open may clear the closed flag before the waiter wakes: queued
  // at 4, closed to 5 and reopened, it still sees a difference.
  shared_->changed.wait(
      lock, [&] { return request->done || shared_->generation != request->generation; });
  return request->done;
}

void UiCallGate::Close() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
    ++shared_->generation;
  }
  shared_->changed.notify_all();
}

void UiCallGate::Open() {
  std::lock_guard lock(shared_->mutex);
  shared_->closed = false;
}

}  // namespace zorvane::wizard
