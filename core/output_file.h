// Opening, closing and checking output files.  A result file that cannot be
// created or fully written is a fatal report naming the file and the
// system's reason: a run must never report success while one of its files is
// missing.  Nothing here opens an existing file in a way that can block: a
// FIFO or a device in the place of an output is refused, never waited on.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

// fopen(path, mode), except that a mode "w..." refuses a link in the
// place of path instead of writing through it; on failure: fatal report
// from `source`, "Cannot open <path> for writing: <reason>".
FILE* output_file_open(const char* path, const char* mode, const char* source);
// fclose with a check of the stream's error state; on failure: fatal report
// "Error writing <path>: <reason>".
void output_file_close(FILE* file, const char* path, const char* source);

// What kind of file `mode` (st_mode) describes, as "a FIFO", "a socket", ...
const char* file_type_phrase(mode_t mode);

// Throws the refusal of a file of kind `mode` in the place of the output
// `path` (see output_target_check).
[[noreturn]] void output_target_refuse(const std::string& path, mode_t mode, const char* source);

// Throws unless `path` is absent or a regular file (a link to one counts):
// a directory gives "Cannot open <path> for writing: Is a directory", any
// other kind "<path> exists and is not a regular file (a FIFO): remove it or
// choose another name"; an over-long name or a path through a regular file
// gives the system's reason.  With `must_be_writable`, an existing file must
// also be writable by this process.  Returns true when it exists.
bool output_target_check(const std::string& path, bool must_be_writable, const char* source);

// Throws "Cannot open <path> for writing: <reason>" unless a new file can be
// made in the folder of `path`: it exists, is a folder, and this process may
// write and search it (a read-only file system refuses writing).
void output_folder_check(const std::string& path, const char* source);

// The folder part of a path with its final '/' ("" for a bare file name).
std::string path_folder_prefix(const std::string& path);
