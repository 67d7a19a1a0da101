/*
 * Carries out one command as an exchange and reports it. Run builds a window and a sequencer over
 * the session's shared port, trace and clock, starts the settings write, the number write or the
 * query, and drives it with RunExchange until it ends. It then collects the window's texts and
 * writes out any new trace text. Report prints the collected report lines, an optional outcome
 * line and a hint on the error stream, and StatusOf maps a result to an exit status. The trace's
 * wrap observer and FlushTrace share traced_, the count of trace bytes already written, so each
 * byte goes out once.
 */
#include "cli/session.h"

#include <ostream>
#include <utility>

#include "cli/cli_window.h"
#include "cli/options.h"
#include "link/exchange_loop.h"
#include "link/port_text.h"
#include "trace/cp1251.h"

namespace krt::cli {

int StatusOf(const ExchangeResult& r) {
  // A port failure outranks every answer check. A result with no answer record counts as done;
  // with one, an empty record gives kExitNoAnswer and a partial one gives kExitIncomplete.
  if (r.port_error || !r.failure.empty()) return kExitPort;
  if (!r.answers) return kExitDone;
  if (r.answers->Empty()) return kExitNoAnswer;
  if (!r.answers->Complete()) return kExitIncomplete;
  return kExitDone;
}

Session::Session(std::string port_name, DeviceTree tree, std::ostream& err, bool trace)
    : port_name_(std::move(port_name)),
      err_(err),
      trace_on_(trace),
      port_(clock_, std::move(tree)),
      trace_(clock_) {
  // A long run could wrap the trace; what it is about to overwrite goes out first.
  trace_.SetWrapObserver([this] {
    FlushTrace();
    // The trace is about to be overwritten, so its text starts again from zero and the count must
    // follow.
    traced_ = 0;
  });
}

Exchange Session::Run(Command command, const config::FieldTexts& texts) {
  Exchange exchange;
  // A query's window starts with no field texts, so Texts() afterwards holds only what the answers
  // set.
  CliWindow window(port_name_, command == Command::kQuery ? config::FieldTexts{} : texts);
  Sequencer sequencer(port_, trace_, window,
                      [&exchange](std::string_view line) { exchange.report.emplace_back(line); });
  sequencer.SetFinished([&exchange](const ExchangeResult& result) { exchange.result = result; });
  switch (command) {
    case Command::kSettings:
      sequencer.StartSettingsWrite();
      break;
    case Command::kNumber:
      sequencer.StartNumberWrite();
      break;
    case Command::kQuery:
      sequencer.StartQuery();
      break;
  }
  RunExchange(sequencer, clock_);
  exchange.texts = window.Texts();
  FlushTrace();
  return exchange;
}

void Session::Report(const Exchange& exchange, bool with_outcome, bool with_hint) const {
  std::vector<std::string> lines = exchange.report;
  if (with_outcome) {
    if (std::string line = OutcomeLine(exchange.result); !line.empty()) {
      lines.push_back(std::move(line));
    }
  }
  // The hint is appended to the last line, so it needs a line to exist; a successful exchange gets
  // no hint.
  if (with_hint && !lines.empty() && StatusOf(exchange) != kExitDone) {
    lines.back() += " — krt01 diagnose --port " + PrintablePath(port_name_) + " for details";
  }
  for (const std::string& line : lines) err_ << "krt01: " << line << '\n';
  err_.flush();
}

void Session::FlushTrace() {
  if (!trace_on_) return;
  const std::string_view text = trace_.Text();
  // Nothing new since the last flush; this also keeps substr within the text.
  if (text.size() <= traced_) return;
  err_ << Cp1251ToUtf8(text.substr(traced_));
  err_.flush();
  traced_ = text.size();
}

}  // namespace krt::cli
