// Test support: a scratch directory that removes itself, the same directory
// as the working directory for a scope, and a test fixture that runs every
// test in a fresh one.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/text_files.h"

class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "wedgeopt-test-XXXXXX").string();
        path_ = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    bool exists(const std::string& name) const { return std::filesystem::exists(file(name)); }
    std::string read(const std::string& name) const { return read_file(file(name)); }

private:
    std::string path_;
};

// A fresh scratch directory that is the working directory while this object
// lives; the previous working directory comes back before the scratch
// directory is removed.
class ScratchWorkDir {
public:
    ScratchWorkDir() : saved_(std::filesystem::current_path()) { std::filesystem::current_path(dir_.path()); }
    ~ScratchWorkDir() { std::filesystem::current_path(saved_); }
    ScratchWorkDir(const ScratchWorkDir&) = delete;
    ScratchWorkDir& operator=(const ScratchWorkDir&) = delete;

    std::filesystem::path path() const { return dir_.path(); }

private:
    std::filesystem::path saved_;  // before dir_: restored in the destructor body, dir_ removed after
    ScratchDir dir_;
};

// Runs each test in a fresh temporary working directory, removed afterwards.
class InScratchWorkDir : public ::testing::Test {
protected:
    static std::string read(const std::filesystem::path& path) { return read_file(path); }

private:
    ScratchWorkDir work_dir_;
};
