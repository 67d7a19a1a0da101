#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "link/com_names.h"
#include "link/serial_port.h"
#include "link/uucp_lock.h"
#include "trace/clock.h"

struct serial_struct;
struct termios;

namespace krt {

// The SerialPort on a POSIX terminal device (termios). COM names are resolved through
// ResolveComName with `tree` at every Open. Pseudo-terminals, which have no modem lines, are
// accepted. Deadlines are measured on `clock`, which must outlive the port.
//
// Open refuses the port as busy when another program holds it in any of the ways Linux
// programs announce it: a UUCP lock file of a live process in one of tree.lock_dirs, an
// flock() on the device, or the terminal's exclusive mode (TIOCEXCL) set by someone else,
// which refuses root too. The port then takes all three for the exchange: its own lock file
// where a lock folder is writable (none writable is no error), the flock, and TIOCEXCL. It
// saves the terminal's settings before changing them. Close restores those settings, drops
// DTR and RTS, clears only the exclusive mode it set itself, and removes its lock file, also
// after a failed Open.
//
// Once it holds the port, Open also asks the driver for low latency (ASYNC_LOW_LATENCY through
// TIOCSSERIAL, where TIOCGSERIAL answers): a USB adapter otherwise holds received bytes back
// for its latency timer (16 ms on an FTDI chip), which every answer would wait for. A device
// without serial information (a pseudo-terminal) or a driver that refuses the change is used
// as it is, which is no error. Close puts the serial information back exactly as found, before
// the terminal's settings, also after a failed Open.
//
// A write that the driver takes no byte of for the whole write timeout fails (kFailed, "the
// write made no progress for 250 ms ..."); one that moved some bytes completes short.
class PosixSerialPort final : public SerialPort {
 public:
  explicit PosixSerialPort(const Clock& clock, DeviceTree tree = {});
  ~PosixSerialPort() override;
  PosixSerialPort(const PosixSerialPort&) = delete;
  PosixSerialPort& operator=(const PosixSerialPort&) = delete;

  std::optional<PortError> Open(std::string_view com_name) override;
  void Purge() override;
  void Close() override;
  void StartWrite(const uint8_t* data, std::size_t count) override;
  IoStatus PollWrite(std::size_t& taken) override;
  void StartRead(uint8_t* dest, std::size_t count) override;
  IoStatus PollRead(std::size_t& received) override;
  IoStatus WaitRead(std::size_t& received) override;
  std::string FailureReason() const override { return failure_; }
  int ReadTimeLeftMs() const override;
  int Descriptor() const override { return fd_; }
  // TIOCMGET, TIOCGICOUNT and tcgetattr on the open descriptor; nothing where they fail.
  std::optional<ModemLines> ReadModemLines() const override;
  std::optional<LineErrorCounts> ReadErrorCounts() const override;
  std::optional<LineSettingsReadBack> ReadLineSettings() const override;

  // The device path of the last Open, exactly as resolved (see PrintablePath for messages).
  const std::string& DevicePath() const { return path_; }
  // The UUCP lock file the port holds, empty when none.
  const std::string& LockFilePath() const { return uucp_lock_.path(); }

 private:
  // One write or one read in flight. The deadline is `timeout_ms` after `start` on clock_;
  // both wrap like the clock, so only their difference is compared.
  struct Pending {
    bool active = false;
    uint8_t* read_dest = nullptr;
    const uint8_t* write_src = nullptr;
    std::size_t count = 0;
    std::size_t done = 0;
    uint32_t start = 0;
    uint32_t timeout_ms = 0;
    IoStatus status = IoStatus::kComplete;
  };

  IoStatus StepWrite();
  IoStatus StepRead();
  bool DeadlinePassed(const Pending& op) const;
  // Sets the failure reason and fails `op`.
  IoStatus Fail(Pending& op, std::string reason);
  // Looks at the descriptor without waiting; a reason when it has hung up or failed.
  std::optional<std::string> LineFault() const;
  // Sets ASYNC_LOW_LATENCY where the driver allows it, keeping what it found in found_serial_.
  void RequestLowLatency();

  // Tells RestoreOpenPortsNow what this port has changed, once it has changed something, and
  // again once it knows the serial information to put back.
  void Register();
  // Takes the port off RestoreOpenPortsNow's list.
  void Unregister();
  // The other processes that have the device open, as far as /proc tells this user:
  // "cat (pid 812), minicom (pid 90)"; empty when it names none.
  std::string Openers() const;
  // A busy `error` naming what /proc tells of who holds the port: in exclusive mode, or by a
  // file lock on the device `info` is the stat of.
  PortError ExclusiveHolders(PortError error) const;
  PortError FileLockHolders(PortError error, const struct stat& info) const;

  const Clock& clock_;
  DeviceTree tree_;
  int slot_ = -1;  // this port's place among the ports RestoreOpenPortsNow knows, -1 for none
  bool unlisted_ = false;  // it changed the device, and RestoreOpenPortsNow had no slot for it
  int fd_ = -1;
  bool locked_ = false;     // flock taken: the line is ours to purge and drop
  bool exclusive_ = false;  // TIOCEXCL set by us
  // The terminal's settings as found at Open, put back at Close; null until they were read.
  std::unique_ptr<termios> found_settings_;
  // The driver's serial information as found at Open, put back at Close; null unless Open
  // was to change it (set just before the change, so kept even where the change failed).
  std::unique_ptr<serial_struct> found_serial_;
  UucpLock uucp_lock_;
  std::string path_;
  std::string shown_path_;  // path_ for messages
  std::string failure_;
  Pending write_;
  Pending read_;
};

// For a program about to end at once on a signal (a second Ctrl-C): puts back what every
// PosixSerialPort open now has changed, as Close would (the serial flags, the terminal
// settings, DTR and RTS, the exclusive mode it set) and removes the lock file it took, with
// async-signal-safe calls only, so that it may run in a signal handler. The descriptors stay
// open; the program's end closes them. Ports opened or closed meanwhile are safe to meet.
// False when some port open had changed something that this cannot put back: more ports were
// open than it keeps track of.
bool RestoreOpenPortsNow() noexcept;

// Whether the terminal at `path` is in exclusive mode (TIOCEXCL), set by whoever has it open:
// true when it is (for a user other than root the open is refused as busy, which says the
// same), false when not, nothing when it cannot be told (missing, not a terminal, no
// permission). Opens the device without blocking and closes it again, changing nothing; still,
// opening a serial device raises DTR and RTS, and the last close drops them, so ask only about
// a device that some process has open.
std::optional<bool> TerminalExclusive(const std::string& path);

}  // namespace krt
