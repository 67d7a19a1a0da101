#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "link/serial_port.h"
#include "protocol/answer.h"
#include "protocol/window_ops.h"
#include "trace/trace.h"

namespace krt {

// Where the exchange under way stands: one byte, 0 to 4.
enum class ExchangeState : uint8_t {
  kIdle = 0,
  kMessageWrite = 1,   // a settings or number message is being written, then its reply read
  kQueryWrite = 2,     // the query message is being written
  kAwaitingReply = 3,  // the 96-byte reply to the query is being read
  // The 42-byte reply to a settings or number message is being read, polled by later ticks
  // (ReplyWait::kPolled only; the window waits for it within state 1).
  kAwaitingWriteReply = 4,
};

// How the reply to a settings or number message is waited for. The window waits on the spot,
// blocking for at most the read's deadline (584 ms); a loop that drives several ports has the
// same read polled by its ticks and woken at its bytes and its deadline instead, so that no
// port holds the others back. The bytes read and the deadline are the same either way.
enum class ReplyWait : uint8_t { kBlocking, kPolled };

// The three commands, each one exchange.
enum class Command : uint8_t { kSettings, kNumber, kQuery };

// How one exchange ended, for whoever shows it to the user: the window's notice, the command
// line's exit status.
struct ExchangeResult {
  Command command = Command::kQuery;
  std::string port_name;                 // "COM1".."COM4", or the device path the window gave
  std::optional<PortError> port_error;   // the port could not be opened; nothing was sent
  std::string failure;                   // an I/O failure met on the way, empty when none
  std::size_t received = 0;              // reply bytes read
  std::optional<AnswerOutcome> answers;  // a query's parsed reply
};

// The line that a query's result leaves for the user when its reply did not give every value
// and no I/O failure told why: the port as the window named it, ": " and DescribeOutcome
// ("COM1: Answer incomplete: battery not read"). Empty for every other result. Each user of
// the Finished result writes it where its own failure lines go.
std::string OutcomeLine(const ExchangeResult& result);

// Writes `line` to standard error after the program's name ("krt01-configure: COM1: ...");
// the Sequencer's default report.
void ReportToStandardError(std::string_view line);

// Carries one exchange with the generator from button press to closed port, driven by Tick()
// every 20 ms on the user-interface thread.
//
// A settings or number write is continued in pieces of at most 64 bytes while short, then a
// 42-byte reply is waited for on the spot (bounded by the port's read deadline) and traced; a
// query is followed by a 96-byte read, polled by later ticks, traced and parsed. Every
// exchange ends with the controls enabled again and the port closed.
//
// A start request while an exchange is in progress does not disturb it: its controls are
// disabled as usual, its message is built from the fields at once, and it starts as soon as
// the running exchange has ended. At most one request per command is kept.
//
// A poll that reports an I/O failure ends the exchange as if the operation had completed with
// the bytes it had; the reason goes once to `report`, as does the reason a port could not be
// opened. Nothing else goes there: the outcome of a query is the Finished result's
// (OutcomeLine). Report lines name the port and the reason, without the program's name.
class Sequencer {
 public:
  static constexpr std::size_t kTransmitSize = 512;
  static constexpr std::size_t kReceiveSize = 256;
  static constexpr std::size_t kFollowUpMax = 64;

  using Report = std::function<void(std::string_view line)>;
  // Called once at the end of every exchange, after the port is closed and the controls are
  // back, also when the port could not be opened.
  using Finished = std::function<void(const ExchangeResult& result)>;

  // What the exchange under way waits for on the port's descriptor: progress of the write in
  // the two write states, bytes of the reply while it is awaited. A caller that watches it
  // can run Tick() as soon as that happens instead of at the next period; Tick() stays
  // correct at any moment, early or late.
  struct Wake {
    int descriptor = -1;  // -1: nothing to watch
    bool readable = false;
    bool writable = false;
    // Tick() is due this many milliseconds from now at the latest, sooner than the next
    // period: the deadline of a polled write reply. -1 for none.
    int due_ms = -1;
  };

  // The first three must outlive the sequencer.
  Sequencer(SerialPort& port, Trace& trace, WindowOps& window, Report report = {});

  void SetFinished(Finished finished) { finished_ = std::move(finished); }
  // ReplyWait::kBlocking unless set; set it while idle.
  void SetReplyWait(ReplyWait wait) { reply_wait_ = wait; }

  void StartSettingsWrite();
  void StartNumberWrite();
  void StartQuery();
  void Tick();

  // Opens the port chosen in the window; on failure shows the window's port error box and
  // writes one line to `report`. PortOpen() tells whether it succeeded.
  void OpenPort();
  // Releases whatever OpenPort acquired; traces "Закрыт порт". Safe at any time.
  void ClosePort();

  // Forgets the requests kept while an exchange runs: none of them starts, and their controls
  // come back on as each one's end would have turned them on, save those the exchange under
  // way keeps off until its own end. That exchange runs on. Called while a kept request's port
  // error box is up, it leaves no request to start after the box.
  void DropQueued();

  bool PortOpen() const { return port_open_; }
  ExchangeState State() const { return state_; }
  // True while an exchange runs or a request waits: Tick() has work to do.
  bool Busy() const;
  Wake Awaiting() const;

 private:
  static constexpr std::size_t kCommandCount = 3;
  // A start request kept while another exchange runs, with its message as built at the click.
  struct Request {
    bool waiting = false;
    uint8_t message[kTransmitSize] = {};
    std::size_t size = 0;
  };

  void Submit(Command command);
  // The controls a command's start disables (on false) and a failed open gives back.
  void SetControls(Command command, bool on);
  std::size_t BuildMessage(Command command, uint8_t* dest) const;
  // Runs a start operation; `prepared` is a kept request's message, or null to build it now.
  void Begin(Command command, const Request* prepared);
  void Queue(Command command);
  // Starts kept requests in click order until one is running or none is left.
  void StartNext();
  void TickMessageWrite();
  void TickQueryWrite();
  void TickQueryRead();
  void TickWriteReply();
  // The message is written: its reply is read, on the spot or by later ticks.
  void AwaitWriteReply();
  void FinishWrite(IoStatus status, std::size_t received);
  void TraceReceived(std::size_t count);
  void ReportFailure();
  // Hands the result of the exchange that just ended to `finished_`.
  void Finish();

  SerialPort& port_;
  Trace& trace_;
  WindowOps& window_;
  Report report_;
  Finished finished_;
  ReplyWait reply_wait_ = ReplyWait::kBlocking;

  bool port_open_ = false;
  ExchangeState state_ = ExchangeState::kIdle;
  uint8_t transmit_[kTransmitSize] = {};
  uint8_t receive_[kReceiveSize] = {};
  uint8_t left_to_write_ = 0;   // message bytes not yet confirmed written
  uint8_t written_ = 0;         // offset of the next follow-up write
  std::size_t write_size_ = 0;  // bytes asked of the write in flight
  bool failure_reported_ = false;
  ExchangeResult result_;  // of the exchange under way; its port name is the one opened
  Request waiting_[kCommandCount];
  Command order_[kCommandCount] = {};
  uint8_t queued_ = 0;
};

}  // namespace krt
