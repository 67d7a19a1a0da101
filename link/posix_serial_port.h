#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "link/com_names.h"
#include "link/serial_port.h"
#include "trace/clock.h"

namespace krt {

// The SerialPort on a POSIX terminal device (termios). COM names are resolved through
// ResolveComName with `tree` at every Open. Pseudo-terminals, which have no modem lines, are
// accepted. Deadlines are measured on `clock`, which must outlive the port.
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

  // The device path of the last Open, for tooltips and messages.
  const std::string& DevicePath() const { return path_; }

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

  const Clock& clock_;
  DeviceTree tree_;
  int fd_ = -1;
  bool locked_ = false;     // flock taken: the line is ours to purge and drop
  bool exclusive_ = false;  // TIOCEXCL set by us
  std::string path_;
  std::string failure_;
  Pending write_;
  Pending read_;
};

}  // namespace krt
