// Opening and closing the files of the mechanical writers.  A file that
// cannot be created or fully written is an error naming the file and the
// system's reason: an export must never look complete while a file is not.
#pragma once

#include <cstdio>
#include <string>

// fopen(path, "w"); on failure throws "Cannot open <path> for writing: <reason>".
FILE* export_file_open(const std::string& path);
// fclose with a check of the stream's error state; on failure throws
// "Error writing <path>: <reason>".
void export_file_close(FILE* file, const std::string& path);
// A file name piece made of the label: letters, digits, '.', '-' and '_'
// kept, every other character '_'.
std::string file_name_piece(const std::string& label);
