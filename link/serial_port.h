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

// The modem status lines as the driver reports them (TIOCMGET): the generator's side raises
// or drops the inputs, this program the outputs.
struct ModemLines {
  bool dsr = false;  // data set ready
  bool cts = false;  // clear to send
  bool dcd = false;  // data carrier detect
  bool ri = false;   // ring indicator
  bool dtr = false;  // data terminal ready, raised while the port is open
  bool rts = false;  // request to send, likewise
};

// The driver's counts of line errors (TIOCGICOUNT). They count from when the driver loaded or
// the device appeared, so only the difference across an exchange says something about it.
struct LineErrorCounts {
  uint32_t framing = 0;         // a byte without its stop bits: a wrong speed, or noise
  uint32_t parity = 0;          // only counted where parity is checked
  uint32_t overrun = 0;         // the UART's own buffer overflowed
  uint32_t buffer_overrun = 0;  // the driver's buffer overflowed
  uint32_t breaks = 0;          // the line held low longer than a byte
};

// The line settings as the driver holds them, read back after they were applied.
struct LineSettingsReadBack {
  uint32_t input_baud = 0;  // 0 when the speed is none of the standard ones
  uint32_t output_baud = 0;
  int data_bits = 8;
  char parity = 'N';  // 'N', 'E', 'O'; 'M' or 'S' for mark or space parity
  int stop_bits = 1;
  bool hardware_flow = false;  // RTS/CTS
  bool software_flow = false;  // XON/XOFF in either direction
  bool raw = true;             // no line editing, echo, signals or output processing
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

  // What the driver reports about the open line, for a diagnosis; nothing while closed or
  // where the driver does not report it (a pseudo-terminal has no modem lines or counters).
  // None of them changes the line.
  virtual std::optional<ModemLines> ReadModemLines() const { return std::nullopt; }
  virtual std::optional<LineErrorCounts> ReadErrorCounts() const { return std::nullopt; }
  virtual std::optional<LineSettingsReadBack> ReadLineSettings() const { return std::nullopt; }
};

}  // namespace krt
