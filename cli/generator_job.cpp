#include "cli/generator_job.h"

#include <algorithm>
#include <utility>

#include "cli/options.h"
#include "cli/session.h"
#include "link/port_text.h"
#include "protocol/answer.h"

namespace krt::cli {
namespace {

std::string WriteName(Write write) {
  return write == Write::kSettings ? "the settings" : "the number";
}

// "the settings and the number".
std::string WriteList(const std::vector<Write>& writes) {
  std::vector<std::string> names;
  for (Write w : writes) names.push_back(WriteName(w));
  return JoinedList(names);
}

bool OfWrite(const Difference& d, Write write) {
  const bool number_message = d.kind == kFieldNumber || d.kind == kFieldSync;
  return number_message == (write == Write::kNumber);
}

}  // namespace

bool NoAnswerTaken(const AnswerOutcome& answers) {
  // A rejected answer has a generator's frame all the same: a generator whose answers the
  // line damaged.
  return answers.refused_count == 0 && answers.NoneAccepted();
}

GeneratorJob::GeneratorJob(std::string port_name, const DeviceTree& tree, const Clock& clock,
                           JobPlan plan, std::function<int()> stop,
                           std::function<void(const GeneratorJob&)> finished)
    : port_name_(std::move(port_name)),
      plan_(std::move(plan)),
      stop_(std::move(stop)),
      finished_(std::move(finished)),
      port_(clock, tree),
      trace_(clock),
      window_(port_name_),
      sequencer_(port_, trace_, window_,
                 [this](std::string_view line) { outcome_.report.emplace_back(line); }),
      driver_(sequencer_, clock) {
  sequencer_.SetReplyWait(ReplyWait::kPolled);
  sequencer_.SetFinished([this](const ExchangeResult& result) {
    last_ = result;
    exchange_ended_ = true;
  });
  trace_.TakeStartTick();
}

void GeneratorJob::Begin() {
  if (const int signal = Stopped()) {
    outcome_.reason = "interrupted before it was reached";
    return Finish(JobOutcome::Result::kNotReached, 128 + signal);
  }
  Run(Phase::kCheck);
}

void GeneratorJob::Run(Phase phase) {
  phase_ = phase;
  exchange_ended_ = false;
  message_taken_ = false;
  switch (phase) {
    case Phase::kCheck:
    case Phase::kVerify:
      window_.SetTexts({});
      driver_.Start(&Sequencer::StartQuery);
      break;
    case Phase::kSettings:
      window_.SetTexts(*settings_write_);
      driver_.Start(&Sequencer::StartSettingsWrite);
      break;
    case Phase::kNumber:
      window_.SetTexts(*number_write_);
      driver_.Start(&Sequencer::StartNumberWrite);
      break;
  }
  // A port that could not be opened ends the exchange within the Start call.
  if (exchange_ended_) AfterExchange();
}

void GeneratorJob::Step() {
  driver_.Step();
  // A polled write's reply is awaited once its message is through; a failure on the way has
  // left the port's reason by then.
  if ((phase_ == Phase::kSettings || phase_ == Phase::kNumber) &&
      sequencer_.State() == ExchangeState::kAwaitingWriteReply && port_.FailureReason().empty()) {
    message_taken_ = true;
  }
  if (exchange_ended_ && !sequencer_.Busy()) AfterExchange();
}

void GeneratorJob::AfterExchange() {
  exchange_ended_ = false;
  if (last_.port_error) return FailOnTheWay(last_.port_error->reason);
  if (!last_.failure.empty()) {
    // The port's reasons start with its device; the job's lines name their port already.
    const std::string own = PrintablePath(port_name_) + ": ";
    return FailOnTheWay(last_.failure.starts_with(own) ? last_.failure.substr(own.size())
                                                       : last_.failure);
  }
  switch (phase_) {
    case Phase::kCheck:
      return AfterCheck();
    case Phase::kSettings:
    case Phase::kNumber: {
      const Write done = phase_ == Phase::kSettings ? Write::kSettings : Write::kNumber;
      written_.push_back(done);
      if (Stopped() != 0) return Interrupt();
      if (!NextWrite(done)) Run(Phase::kVerify);
      return;
    }
    case Phase::kVerify:
      return AfterWrites();
  }
}

void GeneratorJob::AfterCheck() {
  outcome_.check = last_;
  outcome_.read = window_.Texts();
  if (plan_.probe) return Finish(JobOutcome::Result::kProbed, StatusOf(last_));
  // A generator that does not answer is not written to blind; nor is a line whose bytes hold
  // no answer at all.
  if (last_.answers && NoAnswerTaken(*last_.answers)) {
    if (last_.answers->Empty()) return Fail(kExitNoAnswer, DescribeOutcome(*last_.answers));
    const unsigned received = last_.answers->received;
    return Fail(kExitNoAnswer, "nothing written: of the " + std::to_string(received) +
                                   (received == 1 ? " byte" : " bytes") +
                                   " that came back, none was a generator's answer");
  }
  // Nor is one whose every answer came damaged: what it holds is not known at all.
  if (last_.answers && last_.answers->NoneAccepted()) {
    return Fail(kExitIncomplete,
                "nothing written: no answer accepted: " + DescribeMissing(*last_.answers));
  }

  // Each write the file has values for, with what the Check read for the rest, and the
  // values that differ.
  Invocation none;
  for (Write write : {Write::kSettings, Write::kNumber}) {
    config::Result<GivenValues> given = GatherValues(write, none, &plan_.wanted);
    if (!given || MissingValues(write, given.value->texts).size() ==
                      MissingValues(write, config::FieldTexts{}).size()) {
      continue;
    }
    // Only the file's values decide whether a message is needed; once it is, a value carried
    // over from the Check that the message cannot hold as it is (a level outside the codes)
    // changes too, and is told with the rest.
    if (CompareReadBack(write, given.value->texts, outcome_.read).changes.empty()) continue;
    const config::FieldTexts filled = FillFrom(write, given.value->texts, outcome_.read);
    const Comparison comparison = CompareReadBack(write, filled, outcome_.read);
    outcome_.changes.insert(outcome_.changes.end(), comparison.changes.begin(),
                            comparison.changes.end());
    const std::vector<std::string> missing = MissingValues(write, filled);
    if (!missing.empty() && !plan_.dry_run) {
      return Fail(kExitIncomplete, "nothing written: " + JoinedList(missing) +
                                       (missing.size() == 1 ? " was" : " were") +
                                       " neither given nor read from the generator");
    }
    (write == Write::kSettings ? settings_write_ : number_write_) = filled;
  }
  if (outcome_.changes.empty()) return Finish(JobOutcome::Result::kUnchanged);
  if (plan_.dry_run) return Finish(JobOutcome::Result::kWouldChange, kExitDifference);
  if (Stopped() != 0) return Interrupt();
  NextWrite(std::nullopt);
}

bool GeneratorJob::NextWrite(std::optional<Write> done) {
  if (!done && settings_write_) {
    Run(Phase::kSettings);
    return true;
  }
  if (done != Write::kNumber && number_write_) {
    Run(Phase::kNumber);
    return true;
  }
  return false;
}

void GeneratorJob::AfterWrites() {
  const config::FieldTexts read = window_.Texts();
  outcome_.read_back = read;
  std::vector<std::string> differences;
  std::vector<std::string> unread;
  for (Write write : {Write::kSettings, Write::kNumber}) {
    const std::optional<config::FieldTexts>& sent =
        write == Write::kSettings ? settings_write_ : number_write_;
    if (!sent) continue;
    const Comparison c = CompareReadBack(write, *sent, read);
    differences.insert(differences.end(), c.differences.begin(), c.differences.end());
    unread.insert(unread.end(), c.unread.begin(), c.unread.end());
  }
  if (!differences.empty()) return Fail(kExitDifference, "verify: " + JoinedList(differences));
  if (!unread.empty()) {
    return Fail(last_.answers && NoAnswerTaken(*last_.answers) ? kExitNoAnswer : kExitIncomplete,
                "verify: " + JoinedList(unread) + " not read back");
  }
  Finish(JobOutcome::Result::kChanged);
}

void GeneratorJob::KeepChangesWritten(std::optional<Write> cut) {
  const auto went_out = [&](Write w) {
    return cut == w || std::find(written_.begin(), written_.end(), w) != written_.end();
  };
  std::erase_if(outcome_.changes, [&](const Difference& d) {
    return !(went_out(Write::kSettings) && OfWrite(d, Write::kSettings)) &&
           !(went_out(Write::kNumber) && OfWrite(d, Write::kNumber));
  });
}

void GeneratorJob::Interrupt() {
  if (written_.empty()) {
    outcome_.reason = "interrupted after the check; nothing written";
  } else {
    outcome_.reason = "interrupted after writing " + WriteList(written_);
    // The settings go first: only the number can be left unwritten.
    if (number_write_ && written_.back() != Write::kNumber) {
      outcome_.reason += "; the number not written";
    }
    outcome_.reason += "; nothing read back";
  }
  KeepChangesWritten();
  Finish(JobOutcome::Result::kInterrupted, 128 + Stopped());
}

void GeneratorJob::FailOnTheWay(std::string reason) {
  if (phase_ == Phase::kCheck) return Fail(kExitPort, std::move(reason));
  // The write under way went out whole when its reply was awaited; one cut short by a failure
  // may have reached the generator in part; one whose port did not open, not at all.
  std::optional<Write> cut;
  if (phase_ != Phase::kVerify) {
    const Write write = phase_ == Phase::kSettings ? Write::kSettings : Write::kNumber;
    if (message_taken_) {
      written_.push_back(write);
    } else if (!last_.port_error) {
      cut = write;
    }
  }
  if (written_.empty() && !cut) return Fail(kExitPort, "nothing written: " + reason);
  std::vector<Write> not_written;
  for (Write w : {Write::kSettings, Write::kNumber}) {
    const bool needed = (w == Write::kSettings ? settings_write_ : number_write_).has_value();
    if (needed && cut != w && std::find(written_.begin(), written_.end(), w) == written_.end()) {
      not_written.push_back(w);
    }
  }
  std::string how = "failed";
  if (!written_.empty()) how += " after writing " + WriteList(written_);
  if (cut) {
    how += (written_.empty() ? " while writing " : ", while writing ") + WriteName(*cut) +
           ", which may have reached the generator in part";
  }
  if (!not_written.empty()) how += "; " + WriteList(not_written) + " not written";
  how += phase_ == Phase::kVerify ? "; the read-back failed" : "; nothing read back";
  outcome_.wrote = true;
  Fail(kExitPort, how + ": " + reason, cut);
}

void GeneratorJob::Fail(int status, std::string reason, std::optional<Write> cut) {
  outcome_.reason = std::move(reason);
  KeepChangesWritten(cut);
  Finish(JobOutcome::Result::kFailed, status);
}

void GeneratorJob::Finish(JobOutcome::Result result, int status) {
  outcome_.result = result;
  outcome_.status = status;
  done_ = true;
  if (finished_) finished_(*this);
}

}  // namespace krt::cli
