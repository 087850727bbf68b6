// The output layer of the commands: every file a command writes is checked
// before any work, written into the staged set of its name and renamed into
// place under the name's lock (core/output_set.h).  A command never writes
// over its own inputs, nor over a file of another command's result.
//
// A result is recognised by its JSON result: a file NAME.json in the folder
// whose "tool" record names the command that wrote it ("command").  The
// files of that result follow from NAME and the command (result_set_names);
// a target among them is refused when the command differs from the one
// writing.  Commands that write no JSON result (export, coil) claim no files,
// but their targets are checked against the results of the others.
#pragma once

#include <string>
#include <vector>

#include "core/output_set.h"

struct CommandOutputs {
    std::string command;               // as the JSON results name it: "design", "analyse", ...
    std::string stem;                  // the set's name: path without extension (lock, staging, marker)
    std::vector<std::string> targets;  // every file the command will or may write, in the folder of `stem`
    std::vector<std::string> inputs;   // the files it reads
};

// Most numbered files a result claims (a sort's batch tables, a tolerance
// study's as-built samples); a JSON result that gives more claims none of them.
inline constexpr int kMostNumberedFiles = 100000;

// The file names of the result of `command` whose JSON result is
// `json_stem`.json (the stem without folder); empty for a command that
// claims no files beside its JSON.  `numbered` is the count of numbered
// files the result wrote, as its JSON records it: a sort of a batch of that
// many magnets claims json_stem_built_1.csv ... (beside json_stem_built.csv),
// a tolerance study with that many samples json_stem_samples.csv and
// json_stem_sample_1.csv ...
std::vector<std::string> result_set_names(const std::string& json_stem, const std::string& command,
                                          int numbered = 0);

// The files (with the folder of `json_path`) that the result at `json_path`
// claims when `command` wrote it; empty when no such result is there.  A
// command that writes fewer numbered files than its earlier result of the
// same name drops the rest with it.
std::vector<std::string> result_claimed_names(const std::string& json_path, const std::string& command);

// Throws WedgeoptError from `source` when a target lies over a file of
// another command's result:
// "<target> belongs to the <command> result <folder/NAME.json>: choose another name=".
void refuse_other_results(const std::vector<std::string>& targets, const std::string& command, const char* source);

// Every check before the work: the folder of the stem (exists, is a folder,
// may be written), every target (absent or a writable regular file; a link
// to one counts and is replaced), the set's lock and marker (not a FIFO, a
// device or a folder), no target over an input, none over another command's
// result.
void check_command_outputs(const CommandOutputs& outputs, const char* source);

// Prints the set's note when it completed the renames of a stopped run.
void print_recovered(const OutputSet& set);
