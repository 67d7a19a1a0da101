#pragma once

#include <iosfwd>

#include "cli/options.h"
#include "link/com_names.h"

namespace krt::cli {

// `krt01 apply FILE`: every generator of the file brought to its values, all ports at once in
// one loop (GeneratorJob). One line per generator on `out` as it finishes, then a summary; the
// trace of each, with --trace, on `err` when it finishes. Returns the exit status: 0 when every
// generator holds the file's values; otherwise the worst (highest) of the generators'; 128 + N
// after signal N.
int RunApply(const Invocation& invocation, const DeviceTree& tree, std::ostream& out,
             std::ostream& err);

}  // namespace krt::cli
