#pragma once

#include <optional>
#include <string>

#include "sim/exclusivity.h"

namespace krt::sim {

// The emulator's pseudo-terminal: the master it talks through, and its own descriptor of the
// slave, held for its whole life so that the master sees no hang-up when the tool closes the
// port between exchanges. The slave is never locked here: the tool takes its own lock on it.
class Pty final : public PtyWatch {
 public:
  Pty() = default;
  ~Pty() override;
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  // Opens a pseudo-terminal with its line set raw at 19200 baud, 8 data bits, no parity, 2
  // stop bits, and starts watching for closes of its slave. Returns what went wrong, or nothing.
  // Not being able to watch is no failure: WatchError() says why, and closes are then not
  // reported.
  std::optional<std::string> Open();

  // Closes the master and the slave: a client still there sees the line hang up.
  void Close();

  const std::string& path() const { return path_; }
  // Non-blocking.
  int master() const { return master_; }
  // Readable when somebody closed the slave; -1 when closes cannot be watched.
  int watch() const { return watch_; }
  const std::string& WatchError() const { return watch_error_; }

  // How many bytes the slave holds that the tool has not read; nothing when that cannot be read.
  std::optional<int> Unread() const;

  bool TakeCloses() override;
  std::optional<bool> Exclusive() const override;
  std::optional<pid_t> FindOtherHolder() const override;
  ClearOutcome ClearUnlessHeld() override;

 private:
  int master_ = -1;
  int slave_ = -1;
  int watch_ = -1;
  std::string path_;
  std::string watch_error_;
  int own_closes_ = 0;  // closes of the emulator's own slave descriptor not yet taken
};

}  // namespace krt::sim
