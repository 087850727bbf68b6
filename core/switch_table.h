// Every key=value switch of every command, defined once: its key, the kind
// of value, unit, range, default, an example and one help line.  The command
// line's parser, range checks and typo suggestions, each command's --help,
// the JSON result's settings, the Python keywords and the fuzz dictionary all
// follow from this table, so that one switch has one rule and one message in
// every door.
#pragma once

#include <limits>
#include <string>
#include <vector>

// The commands, as bits of SwitchRow::commands.
enum Command : unsigned {
    kDesign = 1u << 0,
    kAnalyse = 1u << 1,
    kTolerance = 1u << 2,
    kExport = 1u << 3,
    kCoilSimulate = 1u << 4,
    kCoilAnalyse = 1u << 5,
    kShim = 1u << 6,
    kSweep = 1u << 7,
    kSort = 1u << 8,
};

// What a switch's value holds.
enum class SwitchType {
    real,     // a plain decimal number
    integer,  // a whole number (written as such or as 1e3)
    text,     // words: a file name, a choice
    list,     // numbers separated by commas
};

constexpr double kNoBound = std::numeric_limits<double>::infinity();

struct SwitchRow {
    const char* key;        // as the help writes it; keys compare without regard to case
    unsigned commands;      // Command bits of the commands that take it
    SwitchType type;
    const char* unit;       // "m", "T", "degrees", "" ...
    const char* unit_phrase;  // for "give a plain number <unit_phrase>": "in metres"
    // The checked range: lowest <= value <= highest, where an excluded end
    // is itself refused; the message is "KEY=VALUE out of range: <range>".
    double lowest = -kNoBound;
    double highest = kNoBound;
    bool lowest_excluded = false;
    bool highest_excluded = false;
    const char* range = "";     // the sentence after "out of range: " ("" with no range)
    const char* fallback = "";  // the default as the help shows it
    const char* example = "";   // a value for the help and for messages
    const char* help = "";      // one line: what it sets
    const char* choices = "";   // text switches with a fixed set of values: "file|dipole|induced"
};

// Every row, in the order the help lists them.
const std::vector<SwitchRow>& switch_table();
// The rows of one command.
std::vector<const SwitchRow*> switches_of(Command command);
// The row of `key` for `command` (case-insensitive), or nullptr.  The
// multipole keys p<N> and p<N>s of the design match their pattern rows.
const SwitchRow* switch_row(Command command, const std::string& key);
// The keys of a command, for typo suggestions.
std::vector<std::string> switch_keys(Command command);
// The command's name as the command line writes it ("coil simulate").
const char* command_name(Command command);
// The command of a name ("design", "coil simulate", ...); throws WedgeoptError for another.
Command command_of(const std::string& name);
// "real", "integer", "text" or "list".
const char* switch_type_name(SwitchType type);
// True for the design's wanted-field switches (dipole, quad, ..., p<N>,
// p<N>s): they make the request's coefficients, not a setting.
bool switch_is_wanted_field(const SwitchRow& row);

// Throws WedgeoptError(source) "KEY=VALUE out of range: <range>" unless
// `value` is finite and inside the row's range (a whole-number row with
// choices: "KEY=VALUE not supported: <range>" unless it is one of them).
// `key` must have a row for `command`.
void switch_range_check(Command command, const char* key, double value, const char* source);
// The values of a choice row: "file|dipole|induced" -> {"file", "dipole", "induced"}.
std::vector<std::string> split_choices(const char* choices);
// The choice a text row's value names (case-insensitive), as the row writes
// it; anything else throws "KEY=VALUE not supported: <range>".
std::string switch_choice(Command command, const char* key, const std::string& value, const char* source);
// True when `value` lies inside the row's range.
bool switch_in_range(const SwitchRow& row, double value);

// The lines of a command's --help that list its switches:
// "  key=example   help (unit; range; default ...)".
std::string switch_help(Command command);
