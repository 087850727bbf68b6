#include "app/subcommand.h"

#include <sys/stat.h>

#include <cstdio>

#include "app/report.h"
#include "app/switch_values.h"
#include "core/error.h"
#include "core/text.h"

namespace {

std::string lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

SubcommandArgs read_subcommand_args(int argc, const char* const* argv, int first,
                                    const std::vector<std::string>& known, const char* source) {
    SubcommandArgs args;
    for (int i = first; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--help" || word == "-h" || word == "help") {
            args.help = true;
            continue;
        }
        const std::size_t equals = word.find('=');
        if (equals == std::string::npos) {
            args.inputs.push_back(word);
            continue;
        }
        const std::string key = word.substr(0, equals);
        std::string value = word.substr(equals + 1);
        const std::size_t second = value.find('=');
        if (second != std::string::npos) value.resize(second);
        bool is_known = false;
        for (const std::string& k : known) is_known = is_known || same_key(key, k.c_str());
        if (!is_known) {
            const std::string message = unknown_switch_message(key, known);
            report_inner(source, 0, REPORT_WARNING, message.c_str(), 1);
            continue;
        }
        args.values[lowered(key)] = value;
    }
    return args;
}

double switch_number(const SubcommandArgs& args, const char* key, double fallback, const char* unit,
                     const char* example, const char* source) {
    const auto found = args.values.find(lowered(key));
    if (found == args.values.end()) return fallback;
    return plain_number(source, key, found->second, unit, example);
}

int switch_integer(const SubcommandArgs& args, const char* key, int fallback, const char* example,
                   const char* source) {
    const auto found = args.values.find(lowered(key));
    if (found == args.values.end()) return fallback;
    return plain_integer(source, key, found->second, example);
}

std::string switch_text(const SubcommandArgs& args, const char* key, const std::string& fallback) {
    const auto found = args.values.find(lowered(key));
    return found == args.values.end() ? fallback : found->second;
}

std::string path_stem(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

std::string path_folder(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void refuse_overwriting_inputs(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs,
                               const char* source) {
    for (const std::string& input : inputs) {
        struct stat in_status {};
        const bool input_exists = ::stat(input.c_str(), &in_status) == 0;
        for (const std::string& output : outputs) {
            struct stat out_status {};
            const bool same = input_exists && ::stat(output.c_str(), &out_status) == 0
                                  ? in_status.st_dev == out_status.st_dev && in_status.st_ino == out_status.st_ino
                                  : output == input;
            if (same)
                throw_error(source, string_printf("%s would be written over the input %s: choose another name=",
                                                  output.c_str(), input.c_str()));
        }
    }
}

void print_help(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}
