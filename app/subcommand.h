// What every subcommand shares: its input files and switches read from the
// command line, the default output base, and the rule that no output ever
// replaces an input.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/switch_table.h"

struct SubcommandArgs {
    Command command = kAnalyse;                  // whose switch table rows apply
    const char* source = "";                     // the fatal reports' source
    std::vector<std::string> inputs;             // arguments without "=", in order
    std::map<std::string, std::string> values;   // lower-case key -> value (the last one given wins)
    bool help = false;                           // --help, -h or help among the arguments

    bool given(const char* key) const;
};

// Reads argv[first..]: words without "=" are inputs, key=value pairs are
// switches (keys case-insensitive, a value ends at a second "=").  A key
// that is not in the command's switch table is a warning naming the closest
// one.
SubcommandArgs read_subcommand_args(int argc, const char* const* argv, int first, Command command,
                                    const char* source);

// The switch's value (the fallback when not given), read by its table row: a
// plain number in the row's unit, inside the row's range; a whole number may
// be written as 1e3.
double switch_number(const SubcommandArgs& args, const char* key, double fallback);
int switch_integer(const SubcommandArgs& args, const char* key, int fallback);
std::string switch_text(const SubcommandArgs& args, const char* key, const std::string& fallback);

// Pole counts from a keep= list such as "4,12": even whole numbers from 2.
std::vector<int> read_pole_list(const std::string& text, const char* source);

// A command's whole --help: its usage and description, the switches of its
// table rows, then the closing text (its files).
std::string command_help(Command command, const char* usage, const char* closing);

// The input path's file name without its last extension: "dir/magnet.csv" -> "magnet".
std::string path_stem(const std::string& path);
// The folder part of a path, with its trailing "/", or "".
std::string path_folder(const std::string& path);

// Throws when an output path names the same file as an input (compared by
// device and inode when both exist, else by the path text).
void refuse_overwriting_inputs(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs,
                               const char* source);

// Prints a subcommand's help text on standard output.
void print_help(const std::string& text);
