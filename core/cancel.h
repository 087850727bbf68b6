// Stopping a long computation from another thread.  A caller that may want
// to stop a study, a field map, a coil turn, a shim solve or a design hands
// the library a flag it owns (in the options record of the call); the
// library's loops read it between chunks of work and, once it is set, leave
// by throwing Interrupted.  The library holds no flag of its own: no global
// state, and every call may have its own flag or none.
#pragma once

#include <atomic>
#include <string>

#include "core/error.h"

using CancelFlag = std::atomic<bool>;

// Thrown by a loop that found its cancel flag set; the work it did is dropped.
struct Interrupted : WedgeoptError {
    explicit Interrupted(std::string source) : WedgeoptError(std::move(source), "interrupted") {}
};

// Throws Interrupted(source) when `flag` is given and set.  A relaxed load:
// the flag carries no data, and the loop sees it at its next chunk.
inline void throw_if_cancelled(const CancelFlag* flag, const char* source) {
    if (flag && flag->load(std::memory_order_relaxed)) throw Interrupted(source ? source : "");
}
