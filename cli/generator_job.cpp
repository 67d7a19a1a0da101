#include "cli/generator_job.h"

#include <algorithm>
#include <utility>

#include "cli/options.h"
#include "cli/session.h"
#include "protocol/answer.h"

namespace krt::cli {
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
  if (exchange_ended_ && !sequencer_.Busy()) AfterExchange();
}

void GeneratorJob::AfterExchange() {
  exchange_ended_ = false;
  if (last_.port_error) return Fail(kExitPort, last_.port_error->reason);
  if (!last_.failure.empty()) return Fail(kExitPort, last_.failure);
  switch (phase_) {
    case Phase::kCheck:
      return AfterCheck();
    case Phase::kSettings:
    case Phase::kNumber:
      if (Stopped() != 0) {
        if (phase_ == Phase::kSettings) return Interrupt({Write::kSettings});
        return Interrupt(settings_write_ ? std::vector<Write>{Write::kSettings, Write::kNumber}
                                         : std::vector<Write>{Write::kNumber});
      }
      if (!NextWrite(phase_ == Phase::kSettings ? Write::kSettings : Write::kNumber)) {
        Run(Phase::kVerify);
      }
      return;
    case Phase::kVerify:
      return AfterWrites();
  }
}

void GeneratorJob::AfterCheck() {
  outcome_.check = last_;
  outcome_.read = window_.Texts();
  if (plan_.probe) return Finish(JobOutcome::Result::kProbed, StatusOf(last_));
  // A generator that does not answer is not written to blind.
  if (last_.answers && last_.answers->Empty()) {
    return Fail(kExitNoAnswer, DescribeOutcome(*last_.answers));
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
      return Fail(last_.answers && last_.answers->Empty() ? kExitNoAnswer : kExitIncomplete,
                  "nothing written: " + JoinedList(missing) +
                      (missing.size() == 1 ? " was" : " were") +
                      " neither given nor read from the generator");
    }
    (write == Write::kSettings ? settings_write_ : number_write_) = filled;
  }
  if (outcome_.changes.empty()) return Finish(JobOutcome::Result::kUnchanged);
  if (plan_.dry_run) return Finish(JobOutcome::Result::kWouldChange, kExitDifference);
  if (Stopped() != 0) return Interrupt({});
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
    return Fail(last_.answers && last_.answers->Empty() ? kExitNoAnswer : kExitIncomplete,
                "verify: " + JoinedList(unread) + " not read back");
  }
  Finish(JobOutcome::Result::kChanged);
}

namespace {

bool OfWrite(const Difference& d, Write write) {
  const bool number_message = d.kind == kFieldNumber || d.kind == kFieldSync;
  return number_message == (write == Write::kNumber);
}

}  // namespace

void GeneratorJob::Interrupt(std::vector<Write> written) {
  const auto done = [&written](Write w) {
    return std::find(written.begin(), written.end(), w) != written.end();
  };
  if (written.empty()) {
    outcome_.reason = "interrupted after the check; nothing written";
  } else {
    std::vector<std::string> names;
    for (Write w : written)
      names.emplace_back(w == Write::kSettings ? "the settings" : "the number");
    outcome_.reason = "interrupted after writing " + JoinedList(names);
    // The settings go first: only the number can be left unwritten.
    if (number_write_ && !done(Write::kNumber)) outcome_.reason += "; the number not written";
    outcome_.reason += "; nothing read back";
  }
  std::erase_if(outcome_.changes, [&](const Difference& d) {
    return !(done(Write::kSettings) && OfWrite(d, Write::kSettings)) &&
           !(done(Write::kNumber) && OfWrite(d, Write::kNumber));
  });
  Finish(JobOutcome::Result::kInterrupted, 128 + Stopped());
}

void GeneratorJob::Fail(int status, std::string reason) {
  outcome_.reason = std::move(reason);
  Finish(JobOutcome::Result::kFailed, status);
}

void GeneratorJob::Finish(JobOutcome::Result result, int status) {
  outcome_.result = result;
  outcome_.status = status;
  done_ = true;
  if (finished_) finished_(*this);
}

}  // namespace krt::cli
