#pragma once

#include <iosfwd>
#include <string>

#include "cli/options.h"
#include "link/com_names.h"
#include "link/diagnosis.h"

namespace krt::cli {

// `krt01 diagnose`: one diagnosis of `port` (link/diagnosis.h). The text form goes to `out` as
// it comes, a heading and each check's line as it completes, then the findings, the verdict
// and what to try; with --json one object at the end instead (DiagnosisJson). With --trace the
// Check's trace goes to `err` afterwards. Returns 0 when the generator answered completely,
// otherwise the status `krt01 check` gives for the same Check; a signal during the run lets it
// finish, then gives 128 + N.
int RunDiagnose(const Invocation& inv, const std::string& port, const DeviceTree& tree,
                std::ostream& out, std::ostream& err);

// A finished diagnosis as JSON (docs/diagnose.md), pretty-printed, ending in a newline, with
// `status` as the exit status.
std::string DiagnosisJson(const Diagnosis& diagnosis, int status);

}  // namespace krt::cli
