// Test support: the results a command leaves in a scratch folder, read back
// (its JSON, the tidy harmonics CSV), and a run that must succeed.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/run_program.h"
#include "support/text_files.h"

struct TidyHarmonics {
    std::vector<double> normal, skew;  // T, order 1 (dipole) first
};

inline nlohmann::json read_json(const ScratchDir& dir, const std::string& name) {
    std::ifstream in(dir.file(name));
    return nlohmann::json::parse(in);
}

// The tidy harmonics CSV of analyse and coil analyse: order, poles, name, normal_T, skew_T, ...
inline TidyHarmonics from_tidy_csv(const std::string& text) {
    TidyHarmonics h;
    const std::vector<std::string> rows = lines_of(text);
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const std::vector<std::string> f = fields_of(rows[i]);
        h.normal.push_back(std::stod(f.at(3)));
        h.skew.push_back(std::stod(f.at(4)));
    }
    return h;
}

// Runs the executable in `dir`; a run that does not end with status 0 fails the test.
inline ProgramResult run_in(const ScratchDir& dir, const std::vector<std::string>& args) {
    const ProgramResult run = run_program(WEDGEOPT_EXE, args, dir.path());
    EXPECT_EQ(run.exit_status, 0) << run.output;
    return run;
}
