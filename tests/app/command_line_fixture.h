// Test support for the in-process command-line tests: split a line into its
// switches, and a fixture that parses them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/cli.h"
#include "design/design.h"

// The words of `line`, split at (runs of) spaces.
inline std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::string word;
    for (char c : line) {
        if (c == ' ') {
            if (!word.empty()) out.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) out.push_back(word);
    return out;
}

class CommandLineFixture : public ::testing::Test {
protected:
    // Parses `args` (the program name is added in front).
    static CommandLine parse(const std::vector<std::string>& args) {
        std::vector<const char*> argv{"wedgeopt"};
        for (const auto& a : args) argv.push_back(a.c_str());
        return wedgeopt_parse(static_cast<int>(argv.size()), argv.data());
    }
};
