#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_window.h"
#include "cli/values.h"
#include "config/settings.h"
#include "link/com_names.h"
#include "link/exchange_loop.h"
#include "link/posix_serial_port.h"
#include "link/sequencer.h"
#include "trace/clock.h"
#include "trace/trace.h"

namespace krt::cli {

// What a job is to do with its generator.
struct JobPlan {
  // Only a Check: `krt01 find` asks every device once and writes nothing.
  bool probe = false;
  // Check and compare, write nothing.
  bool dry_run = false;
  // The values the generator should hold (a settings file's): only those given count.
  config::Settings wanted;
};

// How a job ended.
// Nothing the generator sent back was taken as an answer, nor rejected as a damaged one: no
// frequency, label or battery answer. Noise, an echo or another device's bytes are no
// generator (to write to, or found).
bool NoAnswerTaken(const AnswerOutcome& answers);

struct JobOutcome {
  enum class Result {
    kUnchanged,    // it held every wanted value already; nothing was written
    kChanged,      // the messages whose values differed were written and read back alike
    kWouldChange,  // dry run: these values differ
    kProbed,       // probe: the Check's answers are in `read`
    kFailed,       // `reason` says why, and after a write how far it got (`wrote`);
                   // `status` is the exit status it gives; `changes` holds only what went out
    kNotReached,   // a signal came before its first exchange
    kInterrupted,  // a signal came between its exchanges; `reason` says how far it got, and
                   // `changes` holds only what was written
  };
  Result result = Result::kNotReached;
  int status = 0;
  std::string reason;
  // A message went out, whole or in part, before the job failed: `reason` starts with how far
  // it got ("failed after writing the settings; ...").
  bool wrote = false;
  // Each wanted value that differed from what the first Check read: written, or to be written
  // (dry run); after a signal or a failure, only those of the messages that went out.
  std::vector<Difference> changes;
  // What the first Check read, and its outcome; what the read-back after writing read.
  config::FieldTexts read;
  std::optional<ExchangeResult> check;
  std::optional<config::FieldTexts> read_back;
  std::vector<std::string> report;  // the sequencer's report lines, in order
};

// One generator on its own port: its own PosixSerialPort, Trace, window texts and Sequencer,
// driven as a member of a loop that drives many (link/exchange_loop.h), one exchange at a
// time. A write's reply is awaited by the loop (ReplyWait::kPolled), so that the bytes and
// deadlines on the line are the window's and no port holds another back.
//
// The job reads the generator (a Check); unless it probes or runs dry, it then writes only the
// messages whose wanted values differ from what it read (the settings message, the number
// message, both or none), each as `krt01 set` / `krt01 number` would with those values from a
// file, and reads them back. After each exchange `stop` is asked for a signal that came; once
// one has, nothing new starts, and the outcome's status is 128 + its number.
class GeneratorJob final : public LoopMember {
 public:
  // `port_name` is "COM1".."COM4" or a device path, resolved through `tree`; `clock` and the
  // callbacks must outlive the job. `finished` is called once, when the job is done.
  GeneratorJob(std::string port_name, const DeviceTree& tree, const Clock& clock, JobPlan plan,
               std::function<int()> stop, std::function<void(const GeneratorJob&)> finished);
  GeneratorJob(const GeneratorJob&) = delete;
  GeneratorJob& operator=(const GeneratorJob&) = delete;

  // Starts the first exchange.
  void Begin();

  bool Active() const override { return !done_; }
  LoopWait Waiting() const override { return driver_.Waiting(); }
  void Step() override;

  const std::string& PortName() const { return port_name_; }
  const JobOutcome& Outcome() const { return outcome_; }
  bool Done() const { return done_; }
  // The trace of every exchange so far, as UTF-8 text.
  std::string TraceText() const { return trace_.TextUtf8(); }

 private:
  enum class Phase { kCheck, kSettings, kNumber, kVerify };

  void Run(Phase phase);
  void AfterExchange();
  void AfterCheck();
  void AfterWrites();
  // Starts the next write that is needed after `done`, or the read-back; false when none is.
  bool NextWrite(std::optional<Write> done);
  // Ends the job as failed; `changes` keeps the values of the writes done, and of `cut`, a
  // write a failure cut short.
  void Fail(int status, std::string reason, std::optional<Write> cut = std::nullopt);
  // Ends the job on a port failure met in the exchange of `phase_`, telling what had been
  // written by then.
  void FailOnTheWay(std::string reason);
  // Ends the job where a signal found it, after the writes done so far.
  void Interrupt();
  // Leaves in `changes` only the values of `written_`, and of `cut` when given.
  void KeepChangesWritten(std::optional<Write> cut = std::nullopt);
  void Finish(JobOutcome::Result result, int status = 0);

  std::string port_name_;
  JobPlan plan_;
  std::function<int()> stop_;  // the signal that came, 0 while none has
  // The signal that came, 0 while none has.
  int Stopped() const { return stop_ ? stop_() : 0; }
  std::function<void(const GeneratorJob&)> finished_;
  PosixSerialPort port_;
  Trace trace_;
  CliWindow window_;
  Sequencer sequencer_;
  SequencerDriver driver_;

  Phase phase_ = Phase::kCheck;
  bool exchange_ended_ = false;
  // The message of the write under way has gone out whole: its reply is awaited.
  bool message_taken_ = false;
  ExchangeResult last_;
  bool done_ = false;
  // The writes needed, filled from the first Check, in message order.
  std::optional<config::FieldTexts> settings_write_;
  std::optional<config::FieldTexts> number_write_;
  // The writes whose messages went out whole, in order.
  std::vector<Write> written_;
  JobOutcome outcome_;
};

}  // namespace krt::cli
