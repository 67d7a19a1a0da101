#pragma once

namespace krt::cli {

// Ctrl-C, SIGTERM or SIGHUP during a run. The exchange under way is finished as usual, which
// the port's deadlines bound to well under a second, so that the port is closed properly: its
// settings restored, its lock file removed, DTR and RTS dropped. No further exchange starts.
// A read of the settings file under way (standard input waiting for a line) ends at once.
// A second signal ends the program at once, as without these handlers, once the ports open
// have been put back as found (RestoreOpenPortsNow) and one line on standard error has said
// so.

// Installs the handlers; before it Interrupted() is always false.
void CatchInterrupts();
// Whether a signal has come since CatchInterrupts().
bool Interrupted();
// The number of the signal that came, 0 for none.
int InterruptSignal();

}  // namespace krt::cli
