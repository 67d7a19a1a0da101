#pragma once

#include <iosfwd>

#include "cli/options.h"
#include "link/com_names.h"

namespace krt::cli {

// `krt01 apply FILE`: every generator of the file brought to its values, all ports at once in
// one loop (GeneratorJob). One line per generator on `out` as it finishes, then a summary; the
// trace of each, with --trace, on `err` when it finishes. Returns the exit status: 0 when every
// generator holds the file's values; otherwise the worst (highest) of the generators', which is
// 128 + N when signal N stopped one short (a signal that comes when nothing is left to start
// changes nothing). A number the file gives to several generators gets a line on `err`.
int RunApply(const Invocation& invocation, const DeviceTree& tree, std::ostream& out,
             std::ostream& err);

}  // namespace krt::cli
