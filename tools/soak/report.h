#pragma once

// The soak's report: answers by fault, parameter writes and results nobody asked for, the
// link's losses and returns, and what the run held on to.

#include "tools/soak/context.h"
#include "tools/soak/memory.h"

namespace soak {

// The verdict of the whole run.
bool passed(const Context &ctx, const MemoryWatch &memory);

void printProgress(const Context &ctx, const MemoryWatch &memory);
void printReport(const Context &ctx, const MemoryWatch &memory);

} // namespace soak
