#include "app/command_outputs.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "app/subcommand.h"
#include "core/error.h"
#include "core/output_file.h"
#include "core/text.h"

namespace {

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool starts_with(const std::string& text, const std::string& start) { return text.compare(0, start.size(), start) == 0; }

// The regular files of `folder` ending in ".json" (a link to one counts).
std::vector<std::string> json_files(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() > 5 && ends_with(name, ".json")) names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// What a JSON result says of itself: the command that wrote it (tool.command,
// "" when it is not a result of this tool or cannot be read) and how many
// numbered files it wrote (a sort's batch: settings.magnets; a tolerance
// study's as-built samples: samples.count; else 0).  Only a regular file is
// opened: a FIFO named like a result must not hang the check.
struct ResultHeader {
    std::string command;
    int numbered = 0;
};

ResultHeader result_header(const std::string& path) {
    struct stat status;
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    // Only the top-level "tool", "settings" and "samples" members are kept:
    // the result of a large magnet lists every block, and a tree of them
    // would take hundreds of megabytes.
    const nlohmann::json::parser_callback_t only_header = [](int depth, nlohmann::json::parse_event_t event,
                                                             nlohmann::json& parsed) {
        return !(depth == 1 && event == nlohmann::json::parse_event_t::key && parsed != "tool" &&
                 parsed != "settings" && parsed != "samples");
    };
    const nlohmann::json result = nlohmann::json::parse(in, only_header, false);
    if (!result.is_object() || !result.contains("tool") || !result["tool"].is_object()) return {};
    const nlohmann::json& tool = result["tool"];
    if (!tool.contains("name") || tool["name"] != "wedgeopt" || !tool.contains("command") ||
        !tool["command"].is_string())
        return {};
    ResultHeader header{tool["command"].get<std::string>(), 0};
    // A count of numbered files, read only within the bound its command sets.
    auto count = [&](const char* record, const char* key, int most) {
        if (!result.contains(record) || !result[record].is_object()) return 0;
        const nlohmann::json& value = result[record].contains(key) ? result[record][key] : nlohmann::json();
        if (!value.is_number_integer()) return 0;
        const long long n = value.get<long long>();
        return n >= 1 && n <= most ? static_cast<int>(n) : 0;
    };
    if (header.command == "sort") header.numbered = count("settings", "magnets", kMostNumberedFiles);
    if (header.command == "tolerance") header.numbered = count("samples", "count", kMostNumberedFiles);
    return header;
}

}  // namespace

std::vector<std::string> result_set_names(const std::string& s, const std::string& command, int numbered) {
    if (command == "design")
        return {s + ".csv",           s + ".ps",
                s + ".pdf",           s + ".comi",
                s + ".csv_3d.comi",   s + ".csv_hmidplane.csv",
                s + ".csv_vmidplane.csv", s + "_harmonics.tex",
                s + "_harmonics.csv", s + ".json",
                s + "_blocks_tidy.csv", s + "_harmonics_tidy.csv", s + "_harmonics_fragment.tex"};
    if (command == "analyse")
        return {s + "_harmonics.csv", s + "_harmonics.tex", s + ".json", s + ".csv_hmidplane.csv",
                s + ".csv_vmidplane.csv", s + "_forces.csv"};
    if (command == "shim") return {s + ".csv", s + "_harmonics.csv", s + ".json", s + "_applied.csv"};
    if (command == "tolerance") {
        std::vector<std::string> names = {s + ".csv", s + ".json", s + ".ps", s + ".pdf"};
        if (numbered > 0) names.push_back(s + "_samples.csv");
        for (int k = 1; k <= numbered; ++k) names.push_back(string_printf("%s_sample_%d.csv", s.c_str(), k));
        return names;
    }
    if (command == "sort") {
        std::vector<std::string> names = {s + "_assignment.csv", s + "_harmonics.csv", s + ".json", s + "_built.csv",
                                          s + ".ps", s + ".pdf"};
        // A batch's tables, one per magnet.
        if (numbered > 1)
            for (int k = 1; k <= numbered; ++k) names.push_back(string_printf("%s_built_%d.csv", s.c_str(), k));
        return names;
    }
    return {s + ".json"};
}

void refuse_other_results(const std::vector<std::string>& targets, const std::string& command, const char* source) {
    std::map<std::string, std::vector<std::string>> by_folder;  // folder prefix -> target file names
    for (const std::string& target : targets) {
        const std::string folder = path_folder_prefix(target);
        by_folder[folder].push_back(target.substr(folder.size()));
    }
    for (const auto& [folder, names] : by_folder) {
        for (const std::string& json : json_files(folder)) {
            const std::string stem = json.substr(0, json.size() - 5);
            // Every file of a result starts with its JSON's stem: only such
            // results can hold a target, and only they are read.
            const bool may_hold = std::any_of(names.begin(), names.end(),
                                              [&](const std::string& name) { return starts_with(name, stem); });
            if (!may_hold) continue;
            const ResultHeader header = result_header(folder + json);
            const std::string& owner = header.command;
            if (owner.empty() || owner == command) continue;
            const std::vector<std::string> owned = result_set_names(stem, owner, header.numbered);
            for (const std::string& name : names)
                if (std::find(owned.begin(), owned.end(), name) != owned.end())
                    throw_error(source, string_printf("%s%s belongs to the %s result %s%s: choose another name=",
                                                      folder.c_str(), name.c_str(), owner.c_str(), folder.c_str(),
                                                      json.c_str()));
        }
    }
}

std::vector<std::string> result_claimed_names(const std::string& json_path, const std::string& command) {
    const ResultHeader header = result_header(json_path);
    if (header.command != command) return {};
    const std::string folder = path_folder_prefix(json_path);
    const std::string stem = json_path.substr(folder.size(), json_path.size() - folder.size() - 5);
    std::vector<std::string> names = result_set_names(stem, command, header.numbered);
    for (std::string& name : names) name = folder + name;
    return names;
}

void check_command_outputs(const CommandOutputs& outputs, const char* source) {
    // A missing or unwritable folder is named by the first file it would hold.
    output_folder_check(outputs.targets.empty() ? outputs.stem : outputs.targets.front(), source);
    for (const std::string& target : outputs.targets) output_target_check(target, true, source);
    for (const std::string& target : outputs.targets) OutputSet::check_staged_name(outputs.stem, target, source);
    output_target_check(OutputSet::lock_path(outputs.stem), false, source);
    output_target_check(OutputSet::marker_path(outputs.stem), false, source);
    refuse_overwriting_inputs(outputs.targets, outputs.inputs, source);
    refuse_other_results(outputs.targets, outputs.command, source);
}

void print_recovered(const OutputSet& set) {
    if (set.recovered().empty()) return;
    std::printf("%s\n", set.recovered().c_str());
    std::fflush(stdout);
}
