#include "sim/exclusivity.h"

#include <string>

namespace krt::sim {

// Who still has the pty open is decided in two steps.
//
// First the cheap look: /proc/*/fd of every process this user may read. A holder found there
// ends the matter without touching the flag. Finding none proves nothing, though: a client
// running as root is out of sight of an emulator that is not, and so is a descriptor in flight
// in a unix socket or a process in another pid namespace.
//
// Then the kernel's own answer: the master reports a hang-up exactly when no file of the slave
// is open any more, whoever opened it. To ask, the emulator clears the flag (it could not open
// the slave again otherwise), lets go of its own descriptor, looks, and opens the slave again;
// if somebody was there, the flag goes back at once. Only a client that looks at the flag in
// those few microseconds can tell, and only when the first step found nobody.
//
// flock is no test at all: it finds only clients that take that lock, and a program that just
// sets TIOCEXCL would lose its exclusivity while it still holds the pty.
ExclusivityKeeper::ExclusivityKeeper(PtyWatch& pty, Log log) : pty_(pty), log_(std::move(log)) {}

void ExclusivityKeeper::Say(std::string_view line) const {
  if (log_) log_(line);
}

bool ExclusivityKeeper::Update() {
  if (!pty_.TakeCloses()) return true;
  const std::optional<bool> exclusive = pty_.Exclusive();
  if (!exclusive || !*exclusive) return true;
  if (const std::optional<pid_t> holder = pty_.FindOtherHolder()) {
    Say("exclusivity kept: the pty is open in process " + std::to_string(*holder));
    return true;
  }
  switch (pty_.ClearUnlessHeld()) {
    case ClearOutcome::kCleared:
      Say("cleared the exclusivity a closed client left on the pty");
      return true;
    case ClearOutcome::kStillOpen:
      Say("exclusivity kept: the pty is still open");
      return true;
    case ClearOutcome::kRefused:
      Say("exclusivity kept: it could not be cleared");
      return true;
    case ClearOutcome::kLost:
      break;
  }
  return false;
}

}  // namespace krt::sim
