// Appending to a file that several processes share (a run table, a log):
// each append happens under the file's exclusive lock and is whole or absent.
#pragma once

#include <string>

// Appends `text` to `path` (made when absent), preceded by `header` when the
// file is empty.  The emptiness test and the write are one critical section
// under an exclusive flock, so the header appears once and appends of
// different processes never interleave.  A write that fails part-way is cut
// back to the file's previous length before the lock is released, so a full
// disk never leaves half a line for the next append to continue.  Anything
// but a regular file in the place of `path` is refused without waiting on
// it.  Failures throw WedgeoptError from `source`.
void append_locked(const std::string& path, const std::string& header, const std::string& text, const char* source);
