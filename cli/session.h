#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"
#include "link/com_names.h"
#include "link/posix_serial_port.h"
#include "link/sequencer.h"
#include "trace/clock.h"
#include "trace/trace.h"

namespace krt::cli {

// One exchange as the command line saw it.
struct Exchange {
  ExchangeResult result;
  // The window's texts at the end: for a query exactly the values its answers set.
  config::FieldTexts texts;
  // The sequencer's report lines, its failures in order: "COM1 (/dev/ttyUSB0): busy: ...",
  // "COM1: /dev/ttyUSB0: the line hung up".
  std::vector<std::string> report;
};

// The exit status an exchange alone gives: kExitPort when the port could not be opened or
// failed on the way, for a query kExitNoAnswer when nothing came back and kExitIncomplete
// when not every value did, otherwise kExitDone.
int StatusOf(const ExchangeResult& result);
inline int StatusOf(const Exchange& exchange) {
  return StatusOf(exchange.result);
}

// The port, trace and clock that every exchange of one run shares, as the window shares its
// own: each exchange is the window's (open, message, reply, close) through the same sequencer
// and port, driven by RunExchange.
class Session {
 public:
  // `port_name` is "COM1".."COM4" or a device path, resolved through `tree` at every open.
  // With `trace`, each exchange's trace goes to `err` as UTF-8 text when it has ended.
  Session(std::string port_name, DeviceTree tree, std::ostream& err, bool trace);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Runs one exchange of `command` with `texts` as the window's fields; a query starts from
  // none. Returns when the port is closed again, which the port's deadlines bound.
  Exchange Run(Command command, const config::FieldTexts& texts = {});

  // Writes the exchange's report lines to `err` after the program's name ("krt01: ..."), then,
  // only `with_outcome`, the line that tells of an incomplete answer (OutcomeLine). With
  // `with_hint`, when the exchange did not succeed (StatusOf), the last line written ends in
  // where to find out why: " — krt01 diagnose --port COM1 for details", naming this port.
  void Report(const Exchange& exchange, bool with_outcome, bool with_hint = false) const;

 private:
  void FlushTrace();

  std::string port_name_;
  std::ostream& err_;
  bool trace_on_;
  SteadyClock clock_;
  PosixSerialPort port_;
  Trace trace_;
  std::size_t traced_ = 0;  // of the trace's text, the bytes already written to `err_`
};

}  // namespace krt::cli
