/*
 * Mirrors the awaited wake onto one read and one write socket notifier, each built on first need
 * as a child. Woken pauses both, then runs the step with waking_ set. The step's own Follow call
 * then counts idle wakes and may leave the watch paused.
 */
#include "ui/port_watch.h"

#include <utility>

#include "link/exchange_loop.h"

namespace krt {

namespace {

bool Same(const Sequencer::Wake& a, const Sequencer::Wake& b) {
  return a.descriptor == b.descriptor && a.readable == b.readable && a.writable == b.writable;
}

bool Names(const Sequencer::Wake& wake) {
  return wake.descriptor >= 0 && (wake.readable || wake.writable);
}

}  // namespace

PortWatch::PortWatch(std::function<void()> on_wake, QObject* parent)
    : QObject(parent), on_wake_(std::move(on_wake)) {
  setObjectName(QStringLiteral("PortWatch"));
}

void PortWatch::Pause() {
  if (read_) read_->setEnabled(false);
  if (write_) write_->setEnabled(false);
}

void PortWatch::Follow(const Sequencer::Wake& wake) {
  const bool same = Same(wake, wake_);
  if (waking_) {
    // The step has run; what it could not take off the descriptor is still there.
    idle_wakes_ = same && Names(wake) && WaitForWake(wake, 0) ? idle_wakes_ + 1 : 0;
  } else if (!same) {
    idle_wakes_ = 0;
  }
  wake_ = wake;
  if (!Names(wake)) {
    Set(read_, QSocketNotifier::Read, false, -1);
    Set(write_, QSocketNotifier::Write, false, -1);
    return;
  }
  if (waking_ && idle_wakes_ >= kIdleWakesToRest) {
    Pause();
    return;
  }
  Set(read_, QSocketNotifier::Read, wake.readable, wake.descriptor);
  Set(write_, QSocketNotifier::Write, wake.writable, wake.descriptor);
}

bool PortWatch::Armed() const {
  return (read_ && read_->isEnabled()) || (write_ && write_->isEnabled());
}

void PortWatch::Set(QSocketNotifier*& notifier, QSocketNotifier::Type type, bool on,
                    int descriptor) {
  if (!on) {
    // setSocket() disables as well; no notifier keeps a number the port may give up.
    if (notifier && notifier->socket() != -1) notifier->setSocket(-1);
    return;
  }
  if (!notifier) {
    notifier = new QSocketNotifier(type, this);
    connect(notifier, &QSocketNotifier::activated, this, &PortWatch::Woken);
  }
  if (notifier->socket() != descriptor) notifier->setSocket(descriptor);
  notifier->setEnabled(true);
}

void PortWatch::Woken() {
  ++wakes_;
  Pause();
  waking_ = true;
  // A Follow from the timer's tick sees waking_ false and rearms even with the idle count at its
  // limit, so the next idle wake pauses at once.
  on_wake_();
  waking_ = false;
}

}  // namespace krt
