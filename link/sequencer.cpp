/*
 * Runs one serial exchange with a device at a time and queues commands that arrive while one is
 * running. When idle, Begin opens the port, builds or copies the message and starts a write; Tick,
 * called when the descriptor Awaiting names is ready, then advances a state machine through the
 * write, its follow-up chunks and the read of the reply. Each exchange ends by enabling controls
 * again, closing the port, handing result_ to the finished callback and starting the next queued
 * command. Port failures are reported at most once per exchange through report_, which defaults to
 * a line on standard error.
 */
#include "link/sequencer.h"

#include <errno.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "link/port_text.h"
#include "protocol/fields.h"
#include "protocol/frames.h"
#include "trace/messages.h"

namespace krt {

std::string OutcomeLine(const ExchangeResult& result) {
  // After an I/O failure its own line has told why the answers are missing.
  if (result.command != Command::kQuery || !result.answers || !result.failure.empty()) return {};
  // An empty description stays empty rather than becoming a bare "port: " prefix.
  const std::string said = DescribeOutcome(*result.answers);
  return said.empty() ? said : PrintablePath(result.port_name) + ": " + said;
}

void ReportToStandardError(std::string_view line) {
  // glibc keeps the name the program was started by, so the window and the command line
  // each speak under their own.
  std::fprintf(stderr, "%s: %.*s\n", program_invocation_short_name, static_cast<int>(line.size()),
               line.data());
}

Sequencer::Sequencer(SerialPort& port, Trace& trace, WindowOps& window, Report report)
    : port_(port), trace_(trace), window_(window), report_(std::move(report)) {
  // An empty Report is replaced, so report_ can always be called without a check.
  if (!report_) report_ = ReportToStandardError;
}

void Sequencer::StartSettingsWrite() {
  Submit(Command::kSettings);
}
void Sequencer::StartNumberWrite() {
  Submit(Command::kNumber);
}
void Sequencer::StartQuery() {
  Submit(Command::kQuery);
}

bool Sequencer::Busy() const {
  // Counting the queue keeps a new submission behind earlier ones even at a moment when no
  // exchange is running.
  return state_ != ExchangeState::kIdle || queued_ != 0;
}

Sequencer::Wake Sequencer::Awaiting() const {
  // The write states wait for the descriptor to take bytes and the read states for it to have
  // bytes; only the write reply also passes the port's remaining read time as a deadline.
  switch (state_) {
    case ExchangeState::kIdle:
      break;
    case ExchangeState::kMessageWrite:
    case ExchangeState::kQueryWrite:
      return {port_.Descriptor(), false, true};
    case ExchangeState::kAwaitingReply:
      return {port_.Descriptor(), true, false};
    case ExchangeState::kAwaitingWriteReply:
      return {port_.Descriptor(), true, false, port_.ReadTimeLeftMs()};
  }
  return {};
}

void Sequencer::Submit(Command command) {
  if (Busy()) {
    Queue(command);
  } else {
    Begin(command, nullptr);
  }
}

void Sequencer::SetControls(Command command, bool on) {
  switch (command) {
    case Command::kSettings:
      window_.SetButtonEnabled(CommandButton::kSend, on);
      window_.SetButtonEnabled(CommandButton::kGet, on);
      window_.SetButtonEnabled(CommandButton::kSetGNum, on);
      break;
    case Command::kNumber:
      window_.SetButtonEnabled(CommandButton::kSetGNum, on);
      break;
    case Command::kQuery:
      window_.SetButtonEnabled(CommandButton::kSend, on);
      window_.SetButtonEnabled(CommandButton::kGet, on);
      window_.SetFieldsEnabled(on);
      break;
  }
}

std::size_t Sequencer::BuildMessage(Command command, uint8_t* dest) const {
  switch (command) {
    case Command::kSettings: {
      const SettingsMessage m = BuildSettingsMessage(window_.SettingsFieldTexts());
      std::copy(m.begin(), m.end(), dest);
      return m.size();
    }
    case Command::kNumber: {
      const NumberMessage m =
          BuildNumberMessage(window_.FieldText(kFieldNumber), window_.FieldText(kFieldSync));
      std::copy(m.begin(), m.end(), dest);
      return m.size();
    }
    case Command::kQuery: {
      const QueryMessage m = BuildQueryMessage();
      std::copy(m.begin(), m.end(), dest);
      return m.size();
    }
  }
  return 0;
}

// A non-null `prepared` holds bytes built when the command was queued; otherwise the message is
// built from the fields now.
void Sequencer::Begin(Command command, const Request* prepared) {
  failure_reported_ = false;
  result_ = ExchangeResult{};
  result_.command = command;
  SetControls(command, false);
  OpenPort();
  // A failed Open still ends the exchange through ClosePort and Finish, so the finished callback
  // sees port_error; state_ stays idle.
  if (!port_open_) {
    SetControls(command, true);
    ClosePort();
    Finish();
    return;
  }
  std::size_t size = 0;
  if (prepared != nullptr) {
    size = prepared->size;
    std::memcpy(transmit_, prepared->message, size);
  } else {
    size = BuildMessage(command, transmit_);
  }
  // The counters are 8 bits wide, so a message must stay within 255 bytes.
  left_to_write_ = static_cast<uint8_t>(size);
  written_ = 0;
  write_size_ = size;
  port_.StartWrite(transmit_, size);
  if (command == Command::kQuery) {
    trace_.Record(msg::kQueryStart, trace_.Elapsed());
    state_ = ExchangeState::kQueryWrite;
  } else {
    // The listing follows its heading directly; its own checks come after each byte.
    trace_.TraceAppend(msg::kWriteStart, trace_.Elapsed());
    trace_.TraceDump(transmit_, size);
    state_ = ExchangeState::kMessageWrite;
  }
}

void Sequencer::Queue(Command command) {
  Request& request = waiting_[static_cast<std::size_t>(command)];
  // A second click on a command already waiting is ignored, so each command is queued at most once
  // and order_ never holds more entries than there are commands.
  if (request.waiting) return;
  SetControls(command, false);
  // Built now: the user expects what the fields held at the click, not when the port is free.
  request.size = BuildMessage(command, request.message);
  request.waiting = true;
  order_[queued_++] = command;
}

void Sequencer::StartNext() {
  // A loop, because Begin returns still idle when the port fails to open, and the next queued
  // command is then tried at once.
  while (state_ == ExchangeState::kIdle && queued_ != 0) {
    const Command command = order_[0];
    // Shifts the queue left by one, keeping the order of the clicks.
    std::copy(order_ + 1, order_ + queued_, order_);
    --queued_;
    Request& request = waiting_[static_cast<std::size_t>(command)];
    request.waiting = false;
    Begin(command, &request);
  }
  // The exchange that just ended gave its controls back; those still waiting keep theirs off.
  for (uint8_t i = 0; i < queued_; ++i) SetControls(order_[i], false);
}

void Sequencer::DropQueued() {
  if (queued_ == 0) return;
  for (uint8_t i = 0; i < queued_; ++i) {
    waiting_[static_cast<std::size_t>(order_[i])].waiting = false;
    SetControls(order_[i], true);
  }
  queued_ = 0;
  // The loop may have enabled buttons the running command shares, such as Send and Get of a queued
  // query during a settings write, so those are switched off again.
  if (state_ != ExchangeState::kIdle) SetControls(result_.command, false);
}

void Sequencer::Tick() {
  switch (state_) {
    case ExchangeState::kIdle:
      break;
    case ExchangeState::kMessageWrite:
      TickMessageWrite();
      break;
    case ExchangeState::kQueryWrite:
      TickQueryWrite();
      break;
    case ExchangeState::kAwaitingReply:
      TickQueryRead();
      break;
    case ExchangeState::kAwaitingWriteReply:
      TickWriteReply();
      break;
  }
}

void Sequencer::TickMessageWrite() {
  std::size_t taken = 0;
  const IoStatus status = port_.PollWrite(taken);
  if (status == IoStatus::kPending) return;
  if (status == IoStatus::kFailed) ReportFailure();
  // A count beyond what was asked would wrap the 8-bit counters into a run of bogus writes.
  const auto count = static_cast<uint8_t>(std::min(taken, write_size_));
  left_to_write_ = static_cast<uint8_t>(left_to_write_ - count);
  written_ = static_cast<uint8_t>(written_ + count);
  // A failed write stops the follow-ups but still waits for a reply.
  if (left_to_write_ != 0 && status != IoStatus::kFailed) {
    write_size_ = std::min<std::size_t>(left_to_write_, kFollowUpMax);
    port_.StartWrite(transmit_ + written_, write_size_);
    trace_.Record(msg::kWriteMore, trace_.Elapsed(), static_cast<unsigned>(write_size_));
    return;
  }
  AwaitWriteReply();
}

void Sequencer::AwaitWriteReply() {
  port_.StartRead(receive_, kWriteReplySize);
  // Polled mode leaves the reply to Tick; otherwise WaitRead blocks and the exchange ends within
  // this call.
  if (reply_wait_ == ReplyWait::kPolled) {
    state_ = ExchangeState::kAwaitingWriteReply;
    return;
  }
  std::size_t received = 0;
  const IoStatus status = port_.WaitRead(received);
  FinishWrite(status, received);
}

void Sequencer::TickWriteReply() {
  std::size_t received = 0;
  const IoStatus status = port_.PollRead(received);
  if (status == IoStatus::kPending) return;
  FinishWrite(status, received);
}

void Sequencer::FinishWrite(IoStatus status, std::size_t received) {
  if (status == IoStatus::kFailed) ReportFailure();
  // Clamping keeps the trace dump inside receive_ whatever count the port reports.
  received = std::min(received, kWriteReplySize);
  result_.received = received;
  TraceReceived(received);
  state_ = ExchangeState::kIdle;
  // All three buttons come back regardless of the command, covering whichever set SetControls
  // switched off.
  window_.SetButtonEnabled(CommandButton::kSend, true);
  window_.SetButtonEnabled(CommandButton::kGet, true);
  window_.SetButtonEnabled(CommandButton::kSetGNum, true);
  ClosePort();
  Finish();
  StartNext();
}

void Sequencer::TickQueryWrite() {
  std::size_t taken = 0;
  const IoStatus status = port_.PollWrite(taken);
  if (status == IoStatus::kPending) return;
  // A failed query write still gets its read: whatever answers arrive are worth showing, and
  // the read's own deadline or failure ends the exchange.
  if (status == IoStatus::kFailed) ReportFailure();
  state_ = ExchangeState::kAwaitingReply;
  port_.StartRead(receive_, kReplySize);
}

void Sequencer::TickQueryRead() {
  std::size_t received = 0;
  const IoStatus status = port_.PollRead(received);
  if (status == IoStatus::kPending) return;
  if (status == IoStatus::kFailed) ReportFailure();
  // Clamped to the buffer before the 8-bit cast, so the parser never reads past receive_.
  received = std::min(received, kReplySize);
  state_ = ExchangeState::kIdle;
  result_.received = received;
  TraceReceived(received);
  ParseCounters counters;
  result_.answers =
      ParseAnswer(receive_, static_cast<uint8_t>(received), counters, trace_, window_);
  window_.SetButtonEnabled(CommandButton::kSend, true);
  window_.SetButtonEnabled(CommandButton::kGet, true);
  window_.SetButtonEnabled(CommandButton::kSetGNum, true);
  window_.SetFieldsEnabled(true);
  ClosePort();
  Finish();
  StartNext();
}

void Sequencer::TraceReceived(std::size_t count) {
  trace_.Record(msg::kReceived, trace_.Elapsed(), static_cast<unsigned>(count));
  trace_.TraceDump(receive_, count);
}

void Sequencer::ReportFailure() {
  // Begin clears the flag, so when a write and then its read both fail, only the first reason is
  // reported.
  if (failure_reported_) return;
  failure_reported_ = true;
  result_.failure = port_.FailureReason();
  // The port's reasons name its device; a port that was opened by that path is named once.
  const std::string name = PrintablePath(result_.port_name) + ": ";
  // rfind at 0 is a prefix test: a reason that already starts with "/dev/ttyUSB0: " goes out as it
  // is, any other gets the name put in front.
  report_(result_.failure.rfind(name, 0) == 0 ? result_.failure : name + result_.failure);
}

void Sequencer::Finish() {
  if (finished_) finished_(result_);
}

void Sequencer::OpenPort() {
  // The name is read from the window at every open, so a changed port name applies from the next
  // exchange on.
  result_.port_name = window_.PortName();
  result_.port_error.reset();
  if (std::optional<PortError> error = port_.Open(result_.port_name)) {
    // The reason goes out before the box, which waits for the user.
    std::string line = PrintablePath(result_.port_name);
    // The resolved path is added only where it differs from what the user gave, giving "name
    // (path): reason".
    if (!error->path.empty() && error->path != result_.port_name) {
      line += " (" + PrintablePath(error->path) + ")";
    }
    line += ": " + error->reason;
    report_(line);
    result_.port_error = std::move(error);
    window_.ShowPortError();
    port_open_ = false;
    return;
  }
  // The heading ends where the port name is copied in; the name ends the record.
  trace_.TraceAppend(msg::kPortOpened, trace_.Elapsed());
  trace_.Record("%s\n", result_.port_name.c_str());
  // Purge runs after every successful open, before any write is started.
  port_.Purge();
  port_open_ = true;
}

void Sequencer::ClosePort() {
  // Also reached after a failed Open, where the close is still traced and port_open_ stays false.
  port_.Close();
  trace_.Record(msg::kPortClosed, trace_.Elapsed());
  port_open_ = false;
}

}  // namespace krt
