// Opening and closing output files.  A result file that cannot be created or
// fully written is a fatal report naming the file and the system's reason:
// a run must never report success while one of its files is missing.
#pragma once

#include <cstdio>

// fopen(path, mode); on failure: fatal report from `source`,
// "Cannot open <path> for writing: <reason>".
FILE* output_file_open(const char* path, const char* mode, const char* source);
// fclose with a check of the stream's error state; on failure: fatal report
// "Error writing <path>: <reason>".
void output_file_close(FILE* file, const char* path, const char* source);
