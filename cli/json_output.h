#pragma once

#include <string>

#include "cli/generator_job.h"
#include "link/ports.h"

namespace krt::cli {

// The machine interface of `krt01 ports --json`, `apply --json` and `find --json`
// (docs/json-output.md). Texts are UTF-8 with every string the system or a generator gave
// escaped as JSON escapes it; numbers always have a decimal point.

// `ports --json`: one object, {"ports": [...], "skipped": [...]}, pretty-printed, ending in a
// newline.
std::string PortsJson(const PortsReport& report);

// One line of `apply --json` for a finished job, ending in a newline: {"port", "number",
// "label", "battery" (as last read), "result", "status", "changes": [{"key", "from", "to"}],
// "reason"}.
std::string ApplyJsonLine(const GeneratorJob& job);

// One line of `find --json` for a device, ending in a newline: the device's facts and, when
// asked, what answered; when not asked, `in_use` says why.
std::string FindJsonLine(const PortStatus& device, const std::string& result,
                         const JobOutcome* outcome, const std::string& in_use);

// The last line of `apply --json` and `find --json`: {"summary": {...counts..., "status"}}.
std::string SummaryJsonLine(const std::vector<std::pair<std::string, int>>& counts, int status);

}  // namespace krt::cli
