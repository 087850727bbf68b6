/*
 * Turns a subcommand's command-line words into SubcommandArgs, then serves typed switch values
 * from them. read_subcommand_args must run first. It sorts the words into inputs, a help flag and
 * a map of lower-cased keys, and drops any key missing from the command's switch table with a
 * warning. The getters then look a key up in that map and fetch its table row for the unit and
 * example shown in errors. They parse through the strict readers of switch_values and range-check
 * the result against the same command's table. Path helpers and an overwrite guard serve the
 * commands' output naming.
 */
#include "app/subcommand.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/report.h"
#include "app/switch_values.h"
#include "core/error.h"
#include "core/text.h"

namespace {

// Only ASCII A to Z change, so any other byte of a key is compared as written.
std::string lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

bool SubcommandArgs::given(const char* key) const { return values.count(lowered(key)) != 0; }

SubcommandArgs read_subcommand_args(int argc, const char* const* argv, int first, Command command,
                                    const char* source) {
    SubcommandArgs args;
    args.command = command;
    args.source = source;
    for (int i = first; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--help" || word == "-h" || word == "help") {
            args.help = true;
            continue;
        }
        const std::size_t equals = word.find('=');
        // A word without "=" is an input path, kept in order. An empty value such as "R=" still
        // counts as a switch.
        if (equals == std::string::npos) {
            args.inputs.push_back(word);
            continue;
        }
        const std::string key = word.substr(0, equals);
        std::string value = word.substr(equals + 1);
        const std::size_t second = value.find('=');
        // Only the text up to a second "=" is kept: "R=1=2" stores R as "1".
        if (second != std::string::npos) value.resize(second);
        // An unknown key is reported as a warning and skipped, not stored, so the run goes on. A
        // repeated known key overwrites the earlier value.
        if (switch_row(command, key) == nullptr) {
            const std::string message = unknown_switch_message(key, switch_keys(command));
            report_inner(source, 0, REPORT_WARNING, message.c_str(), 1);
            continue;
        }
        args.values[lowered(key)] = value;
    }
    return args;
}

namespace {

const SwitchRow& row_of(const SubcommandArgs& args, const char* key) {
    const SwitchRow* row = switch_row(args.command, key);
    if (row == nullptr)
        throw_error(args.source, std::string("no switch ") + key + " for " + command_name(args.command));
    return *row;
}

}  // namespace

double switch_number(const SubcommandArgs& args, const char* key, double fallback) {
    const auto found = args.values.find(lowered(key));
    if (found == args.values.end()) return fallback;
    // The row is fetched only for a given switch, so an absent switch returns its fallback
    // unparsed and unchecked.
    const SwitchRow& row = row_of(args, key);
    const double value = plain_number(args.source, key, found->second, row.unit_phrase, row.example);
    switch_range_check(args.command, key, value, args.source);
    return value;
}

int switch_integer(const SubcommandArgs& args, const char* key, int fallback) {
    const auto found = args.values.find(lowered(key));
    if (found == args.values.end()) return fallback;
    const SwitchRow& row = row_of(args, key);
    const double value = whole_number(args.source, key, found->second, row.example);
    switch_range_check(args.command, key, value, args.source);
    // The clamp keeps the cast defined when the table's range is wider than int: 1e12 becomes
    // 2147483647.
    return static_cast<int>(std::clamp(value, -2147483648.0, 2147483647.0));
}

std::string switch_text(const SubcommandArgs& args, const char* key, const std::string& fallback) {
    const auto found = args.values.find(lowered(key));
    return found == args.values.end() ? fallback : found->second;
}

std::string command_help(Command command, const char* usage, const char* closing) {
    // The separating newline is added only when there is closing text, so an empty closing leaves
    // the help ending with the switch list.
    return std::string(usage) + "\nSwitches (keys are case-insensitive):\n" + switch_help(command) +
           (closing[0] ? "\n" : "") + closing;
}

std::string path_stem(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    // dot > 0 keeps a leading-dot name whole: ".hidden" stays ".hidden", while "dir/a.tar.gz"
    // gives "a.tar".
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

std::string path_folder(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // "dir/sub/x.csv" gives "dir/sub/". With no slash the result is empty, so folder plus stem
    // still rebuilds a base path.
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void refuse_overwriting_inputs(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs,
                               const char* source) {
    for (const std::string& input : inputs) {
        struct stat in_status {};
        const bool input_exists = ::stat(input.c_str(), &in_status) == 0;
        for (const std::string& output : outputs) {
            struct stat out_status {};
            // When both files exist, device and inode decide, which catches "./a.csv" against
            // "a.csv" and hard links. Otherwise only identical path text counts as the same file.
            const bool same = input_exists && ::stat(output.c_str(), &out_status) == 0
                                  ? in_status.st_dev == out_status.st_dev && in_status.st_ino == out_status.st_ino
                                  : output == input;
            if (same)
                throw_error(source, string_printf("%s would be written over the input %s: choose another name=",
                                                  output.c_str(), input.c_str()));
        }
    }
}

void print_help(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

std::vector<int> read_pole_list(const std::string& text, const char* source) {
    std::vector<int> poles;
    std::size_t at = 0;
    while (true) {
        const std::size_t comma = text.find(',', at);
        const std::string part = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        char* end = nullptr;
        const long value = std::strtol(part.c_str(), &end, 10);
        // Each comma-separated part must parse whole as an even count from 2 to 1000. "4,12" gives
        // {4, 12}, while "4,,12", a trailing comma and "3" throw.
        if (part.empty() || *end != '\0' || value < 2 || value % 2 != 0 || value > 1000)
            throw_error(source, "keep=" + text + " is not a list of pole counts (even, 2 = dipole), e.g. keep=4,12");
        poles.push_back(static_cast<int>(value));
        if (comma == std::string::npos) return poles;
        at = comma + 1;
    }
}
