// Test support: read a whole file back as bytes, write one, split text into lines and a
// row into its comma-separated fields.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The whole content of `path`; empty when it cannot be opened.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes `text` to `path` byte for byte, replacing what was there.
inline void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// The lines of `text` without their '\n'; a final line without '\n' counts,
// an empty text has no lines.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// The last line of `text`; empty for a text without lines.
inline std::string last_line(const std::string& text) {
    const std::vector<std::string> lines = lines_of(text);
    return lines.empty() ? "" : lines.back();
}

// The comma-separated fields of one row, as written (no quoting); an empty
// row has one empty field.
inline std::vector<std::string> fields_of(const std::string& row) {
    std::vector<std::string> fields;
    std::size_t at = 0;
    for (std::size_t comma; (comma = row.find(',', at)) != std::string::npos; at = comma + 1)
        fields.push_back(row.substr(at, comma - at));
    fields.push_back(row.substr(at));
    return fields;
}
