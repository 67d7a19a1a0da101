#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <functional>

#include "link/sequencer.h"

namespace krt {

// Wakes the window's exchange as soon as what it awaits on the port's descriptor is there:
// reply bytes (a read notifier) or progress of the write (a write notifier), as
// Sequencer::Awaiting() says. The window's 20 ms timer still takes every step that needs time
// (deadlines, follow-up writes after a stall); a wake only takes the step the next tick would
// have taken, at once.
//
// The owner calls Pause() before every call into the sequencer and Follow(Awaiting()) after it.
// No notifier is therefore enabled while the sequencer runs: a modal box shown from inside a
// call, or a port closed and opened again there (a kept request started as one exchange ends,
// perhaps on the same descriptor number), never meets a notifier left from before. With
// nothing awaited no notifier is enabled and none holds a descriptor, so an idle window has no
// wakeups.
//
// Notifiers are level-triggered: a descriptor that stays ready while the step changes nothing
// (a terminal that is always writable, a hung-up line that is readable and writable for good)
// would fire again at once, for ever. A wake after which the same thing is awaited and the
// descriptor is still ready for it counts as idle; after kIdleWakesToRest idle wakes in a row
// the watch rests until the next Follow() that does not come from a wake (the next tick), so
// such a descriptor costs one extra wake per tick at most.
class PortWatch : public QObject {
  Q_OBJECT

 public:
  static constexpr int kIdleWakesToRest = 2;

  // `on_wake` takes the step; it calls Follow() afterwards like any other caller. The watch has
  // paused itself before it runs.
  explicit PortWatch(std::function<void()> on_wake, QObject* parent = nullptr);

  // Disables the notifiers, keeping what they watch.
  void Pause();
  // Watches what `wake` names from now on: enables the notifiers it needs, on its descriptor,
  // and drops the others' descriptor. A wake naming nothing (descriptor -1) leaves none
  // enabled and none holding a descriptor.
  void Follow(const Sequencer::Wake& wake);

  // Some notifier is enabled.
  bool Armed() const;
  // Wakes so far, idle ones included.
  unsigned long Wakes() const { return wakes_; }

 private:
  void Woken();
  // Enables `notifier` (of `type`, built when first needed) on `descriptor`, or with
  // `on` false disables it and drops its descriptor.
  void Set(QSocketNotifier*& notifier, QSocketNotifier::Type type, bool on, int descriptor);

  std::function<void()> on_wake_;
  QSocketNotifier* read_ = nullptr;  // children of the watch
  QSocketNotifier* write_ = nullptr;
  Sequencer::Wake wake_;  // what the last Follow() named
  bool waking_ = false;   // inside on_wake_
  int idle_wakes_ = 0;    // idle wakes in a row
  unsigned long wakes_ = 0;
};

}  // namespace krt
