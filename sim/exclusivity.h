#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string_view>

namespace krt::sim {

// How PtyWatch::ClearUnlessHeld ended.
enum class ClearOutcome {
  kCleared,    // nobody but the emulator had the pty open: the exclusivity stays cleared
  kStillOpen,  // somebody still had it open: the exclusivity was set again
  kRefused,    // the exclusivity could not be cleared; the pty is as it was
  kLost,       // the emulator lost its own hold on the pty meanwhile
};

// The emulator's pty as ExclusivityKeeper sees it.
class PtyWatch {
 public:
  virtual ~PtyWatch() = default;
  // Whether anybody but the emulator closed the pty (by close() or by exiting) since the last
  // call.
  virtual bool TakeCloses() = 0;
  // Whether the pty is exclusive (TIOCEXCL); nothing when that cannot be read.
  virtual std::optional<bool> Exclusive() const = 0;
  // A process other than the emulator that has the pty open, as far as this user may see.
  virtual std::optional<pid_t> FindOtherHolder() const = 0;
  // Clears the exclusivity, and sets it again if anybody but the emulator still has the pty
  // open, which the kernel answers for every process.
  virtual ClearOutcome ClearUnlessHeld() = 0;
};

// Clears an exclusivity that no living client can hold: a client that sets TIOCEXCL and dies
// without clearing it leaves it on the pty, since the emulator's own descriptor keeps the pty
// from ever being closed for good, and every later open by a user other than root fails.
//
// After a client's close, an exclusivity that is set is cleared when nobody else has the pty
// open any more. Nothing is done while no client closes, so the idle emulator costs nothing.
class ExclusivityKeeper {
 public:
  // One line per decision: "exclusivity kept: the pty is open in process 123", "exclusivity
  // kept: the pty is still open", "exclusivity kept: it could not be cleared", "cleared the
  // exclusivity a closed client left on the pty".
  using Log = std::function<void(std::string_view line)>;

  explicit ExclusivityKeeper(PtyWatch& pty, Log log = {});

  // Call whenever the pty reports closes. False when the emulator lost its hold on the pty.
  bool Update();

 private:
  void Say(std::string_view line) const;

  PtyWatch& pty_;
  Log log_;
};

}  // namespace krt::sim
