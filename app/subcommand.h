// What every subcommand shares: its input files and switches read from the
// command line, the default output base, and the rule that no output ever
// replaces an input.
#pragma once

#include <map>
#include <string>
#include <vector>

struct SubcommandArgs {
    std::vector<std::string> inputs;             // arguments without "=", in order
    std::map<std::string, std::string> values;   // lower-case key -> value (the last one given wins)
    bool help = false;                           // --help, -h or help among the arguments
};

// Reads argv[first..]: words without "=" are inputs, key=value pairs are
// switches (keys case-insensitive, a value ends at a second "=").  A key not
// in `known` is a warning naming the closest known key.
SubcommandArgs read_subcommand_args(int argc, const char* const* argv, int first,
                                    const std::vector<std::string>& known, const char* source);

// The switch's value as a plain number (default when not given).
double switch_number(const SubcommandArgs& args, const char* key, double fallback, const char* unit,
                     const char* example, const char* source);
int switch_integer(const SubcommandArgs& args, const char* key, int fallback, const char* example,
                   const char* source);
std::string switch_text(const SubcommandArgs& args, const char* key, const std::string& fallback);

// The input path's file name without its last extension: "dir/magnet.csv" -> "magnet".
std::string path_stem(const std::string& path);
// The folder part of a path, with its trailing "/", or "".
std::string path_folder(const std::string& path);

// Throws when an output path names the same file as an input (compared by
// device and inode when both exist, else by the path text).
void refuse_overwriting_inputs(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs,
                               const char* source);

// Prints a subcommand's help text on standard output.
void print_help(const char* text);
