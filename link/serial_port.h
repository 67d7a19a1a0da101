#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace krt {

// Why a port could not be set up.
struct PortError {
  enum class Kind {
    kMissing,     // no device connected or mapped to the COM name, or the path does not exist
    kPermission,  // the user may not open the device (not in the dialout group)
    kBusy,        // another program, or this one, holds the port
    kNotSerial,   // the path is not a terminal device (a directory, a regular file)
    kSettings,    // the device refused the line settings
    kOther,
  };
  Kind kind = Kind::kOther;
  std::string path;    // the device path the COM name resolved to, empty if it resolved to none
  std::string reason;  // one line for a console user
};

// How a pending write or read stands when polled.
enum class IoStatus {
  kPending,   // neither all bytes nor the deadline yet
  kComplete,  // all bytes, or the deadline passed with what there was
  kFailed,    // an I/O failure or hang-up; the count is what had been moved before it
};

// The generator's serial port, as the exchange sees it: one exclusive open per exchange,
// one write and one read in flight at a time, each with its own deadline.
//
// Timeouts: a read of n bytes completes when n bytes have arrived or 500 + 2 * n ms after it
// started, with what it has; a write completes when the driver has taken all its bytes, or
// after 250 ms with the count taken so far.
class SerialPort {
 public:
  virtual ~SerialPort() = default;

  // Opens the device behind `com_name` ("COM1".."COM4", or a device path) exclusively, applies the
  // line settings (19200 baud, 8 data bits, no parity, 2 stop bits, raw, no flow control) and
  // asserts DTR and RTS. On failure whatever was acquired stays until Close().
  virtual std::optional<PortError> Open(std::string_view com_name) = 0;
  // Discards both queues and abandons any pending write and read.
  virtual void Purge() = 0;
  // Purges, drops DTR and RTS, releases the lock and closes. Safe at any time, also when
  // nothing is open or after a failed Open.
  virtual void Close() = 0;

  // Starts writing `count` bytes from `data`, which must stay valid until the write completes.
  virtual void StartWrite(const uint8_t* data, std::size_t count) = 0;
  // Polls the write without waiting; `taken` gets the bytes the driver has taken so far.
  virtual IoStatus PollWrite(std::size_t& taken) = 0;

  // Starts reading `count` bytes into `dest`, which must stay valid until the read completes.
  virtual void StartRead(uint8_t* dest, std::size_t count) = 0;
  // Polls the read without waiting; `received` gets the bytes read so far.
  virtual IoStatus PollRead(std::size_t& received) = 0;
  // Waits for the read to complete or fail; bounded by the read's deadline.
  virtual IoStatus WaitRead(std::size_t& received) = 0;

  // The descriptor on which the pending write's progress (writable) or the pending read's bytes
  // (readable) can be awaited with poll(); -1 while closed or where there is none.
  virtual int Descriptor() const { return -1; }

  // How long the pending read may still take before its deadline, in milliseconds (0 once it
  // has passed); -1 when no read is pending or the port cannot tell.
  virtual int ReadTimeLeftMs() const { return -1; }

  // What the last kFailed poll or wait met, for a console user.
  virtual std::string FailureReason() const = 0;
};

}  // namespace krt
