#pragma once

#include <iosfwd>

#include "cli/options.h"
#include "link/com_names.h"

namespace krt::cli {

// `krt01 find`: every serial device present asked once whether a generator answers there, all
// at once in one loop, nothing but the query written. A device another program holds (a lock
// file, an flock, its exclusive mode) is not asked; nor is one another program merely has open,
// unless a KRT01_COMn names it. Results on `out` in device order once every device has
// answered or timed out; the trace of each, with --trace, on `err`. Returns 0 when a generator
// answered completely somewhere, kExitNoAnswer otherwise; 128 + N when signal N kept a device
// from being asked. With no device at all, a line on `err` says how to name one (KRT01_COMn).
int RunFind(const Invocation& invocation, const DeviceTree& tree, std::ostream& out,
            std::ostream& err);

}  // namespace krt::cli
