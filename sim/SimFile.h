// Files the simulator reads (the scenario, the kept state): regular files only, opened without
// waiting for a FIFO or a device, and refused above a size bound before anything is read. The
// program's file reader follows the same rule; the simulator may not include it, so this is its
// twin, and tests/sim/FileRuleTest.cpp holds the two to the same cases.
#pragma once

#include <cstdint>
#include <string>

namespace vazsim {

// The whole of the regular file `path` in *content; false with the reason, naming the path, in
// *error. *missing (when given) tells a file that does not exist from one that was refused.
bool ReadRegularFile(const std::string& path, uint64_t maxBytes, std::string* content, std::string* error,
                     bool* missing = nullptr);

}  // namespace vazsim
