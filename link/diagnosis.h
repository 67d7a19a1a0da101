#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "link/com_names.h"
#include "link/diagnosis_analysis.h"
#include "link/exchange_loop.h"
#include "link/ports.h"
#include "link/sequencer.h"
#include "link/serial_port.h"
#include "protocol/window_ops.h"
#include "trace/clock.h"
#include "trace/trace.h"

namespace krt {

// A SerialPort that passes everything on to another and records what a diagnosis looks at:
// the request as written and when its write started, every byte a read took with the moment
// it was seen, and while the port is open the driver's line settings, modem lines and error
// counters (just after Open, the counters again just before Close). Times are milliseconds
// after the first write since Open.
//
// With KeepReadingAfter, a read of the whole reply (kReplySize bytes) that completes is not
// reported complete at once: the port goes on reading what arrives after it (an echo pushes
// the reply's end out of the read, a second generator sends a reply of its own) until
// kAfterQuietMs pass without a byte or kAfterMax bytes have come, and only then reports the
// read complete, with the count it had. The caller's bytes and count are those of the read
// alone; its wait is longer by at most the bounded read of what came after (692 ms).
class RecordingPort final : public SerialPort {
 public:
  static constexpr uint32_t kAfterQuietMs = 200;
  static constexpr std::size_t kAfterMax = kReplySize;

  // `inner` and `clock` must outlive the port.
  RecordingPort(SerialPort& inner, const Clock& clock);

  void KeepReadingAfter(bool on) { keep_reading_ = on; }

  std::optional<PortError> Open(std::string_view com_name) override;
  void Purge() override { inner_.Purge(); }
  void Close() override;
  void StartWrite(const uint8_t* data, std::size_t count) override;
  IoStatus PollWrite(std::size_t& taken) override { return inner_.PollWrite(taken); }
  void StartRead(uint8_t* dest, std::size_t count) override;
  IoStatus PollRead(std::size_t& received) override;
  IoStatus WaitRead(std::size_t& received) override;
  int Descriptor() const override { return inner_.Descriptor(); }
  int ReadTimeLeftMs() const override;
  std::string FailureReason() const override { return inner_.FailureReason(); }
  std::optional<ModemLines> ReadModemLines() const override { return inner_.ReadModemLines(); }
  std::optional<LineErrorCounts> ReadErrorCounts() const override {
    return inner_.ReadErrorCounts();
  }
  std::optional<LineSettingsReadBack> ReadLineSettings() const override {
    return inner_.ReadLineSettings();
  }

  // Whether a port is open through this one.
  bool IsOpen() const { return open_; }
  // What was recorded since the last Open: the driver's reports (settings, lines, counters)
  // and the exchange (sent, received, after, times; `ran` once a write started). The rest of
  // both is left to the diagnosis.
  const OpenSnapshot& Driver() const { return driver_; }
  const CheckRecord& Record() const { return record_; }

 private:
  uint32_t Since() const { return clock_.NowMs() - write_start_; }
  // Stamps the bytes `dest` has gained since the last look, now.
  void Stamp(const uint8_t* dest, std::size_t count, std::size_t& seen, std::vector<uint8_t>& to,
             std::vector<uint32_t>& at);
  IoStatus PollAfter(std::size_t& received);

  SerialPort& inner_;
  const Clock& clock_;
  bool keep_reading_ = false;
  bool open_ = false;
  uint32_t write_start_ = 0;
  uint8_t* read_dest_ = nullptr;
  std::size_t read_count_ = 0;
  std::size_t read_seen_ = 0;
  // The read of what comes after the reply: while it runs, and what the caller's read had.
  bool after_active_ = false;
  bool after_done_ = false;
  std::size_t after_seen_ = 0;
  std::size_t read_received_ = 0;
  uint32_t last_byte_ = 0;  // on the clock: the last byte after the read, or the read's end
  uint8_t after_[kAfterMax] = {};
  OpenSnapshot driver_;
  CheckRecord record_;
};

// The window a diagnosis's Sequencer sees: it names the port, and shows no answer anywhere
// (the report tells them) and no box (the report says why the port did not open); the query
// reads no field. The
// controls go to `controls`, when given: Hold() turns off the three command buttons and the
// eight fields at the start, since no other exchange may share the port meanwhile, and
// Release() turns them on again at the end; in between the Sequencer's own changes to them are
// not passed on.
class HeldControls final : public QuietWindow {
 public:
  HeldControls(std::string port_name, WindowOps* controls)
      : port_name_(std::move(port_name)), controls_(controls) {}

  void Hold();
  void Release();

  std::string PortName() const override { return port_name_; }

 private:
  void Set(bool on);

  std::string port_name_;
  WindowOps* controls_;
  bool held_ = false;
};

// One diagnosis of a silent generator, driven step by step as an exchange is: by a loop
// (RunLoop, as a LoopMember) or by the window's timer and port watch (Step() every 20 ms and
// whenever Awaiting() is met). No step waits: the only wait is the port's own, polled.
//
// Begin() looks at what the port name stands for and the device (the mapping, the device's
// facts, stable name, owner and mode, console mark and holders: nothing is opened for it), then
// starts one Check through a Sequencer on `port`, as a Check of the window would run, with a
// RecordingPort between them; the open's outcome and the driver's reports are checks of their
// own. When the Check is over (and what came after its read has been read), its bytes and
// answers are checks too, and Analyse gives the findings and the verdict.
//
// Checks() grows as each check completes, so that a caller can show each at once.
class Diagnosis final : public LoopMember {
 public:
  // `port` is opened and closed through the diagnosis only; it, `clock`, `trace` (where the
  // Check is recorded as any exchange), `facts` and `controls` (each may be null) must outlive
  // the diagnosis. COM names resolve through `tree`, which should be the port's.
  Diagnosis(std::string port_name, DeviceTree tree, SerialPort& port, const Clock& clock,
            Trace& trace, const DeviceFactsSource* facts = nullptr, WindowOps* controls = nullptr);
  // Closes the port if the Check still has it open; touches neither the trace nor the
  // controls, which may be gone already.
  ~Diagnosis() override;
  Diagnosis(const Diagnosis&) = delete;
  Diagnosis& operator=(const Diagnosis&) = delete;

  void Begin();

  bool Active() const override { return begun_ && !done_; }
  LoopWait Waiting() const override { return driver_.Waiting(); }
  void Step() override;
  // What the Check waits for on the port's descriptor, for a window's port watch.
  Sequencer::Wake Awaiting() const { return sequencer_.Awaiting(); }

  bool Done() const { return done_; }
  const std::vector<CheckLine>& Checks() const { return checks_; }
  const DiagnosisInput& Input() const { return input_; }
  // Once Done().
  const Analysis& Result() const { return analysis_; }
  const ExchangeResult& Exchange() const { return result_; }
  const std::string& PortName() const { return port_name_; }

  // The report so far as text: a heading, each check (FormatCheckLine), and once done the
  // conclusion (FormatConclusion).
  std::string Text() const;

 private:
  void AddCheck(CheckLine line);
  void Conclude();

  std::string port_name_;
  DeviceTree tree_;
  const DeviceFactsSource* facts_;
  SerialPort& port_;
  RecordingPort recording_;
  HeldControls window_;
  Sequencer sequencer_;
  SequencerDriver driver_;
  bool begun_ = false;
  bool done_ = false;
  std::vector<CheckLine> checks_;
  DiagnosisInput input_;
  ExchangeResult result_;
  Analysis analysis_;
};

// The heading of a diagnosis's text: "Diagnosis of COM1" and a newline.
std::string DiagnosisHeading(std::string_view port_name);

}  // namespace krt
