#include "io/json_result.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "core/output_file.h"
#include "magnet/multipole_names.h"

#ifndef WEDGEOPT_VERSION
#define WEDGEOPT_VERSION "unknown"
#endif

namespace {

const char* const kSource = "json";

// JSON has no inf or nan: a number that is not finite is written as null.
nlohmann::json number(double value) { return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(); }

}  // namespace

const char* wedgeopt_version() { return WEDGEOPT_VERSION; }

nlohmann::json tool_json(const char* command) {
    return {{"name", "wedgeopt"}, {"version", wedgeopt_version()}, {"command", command}};
}

nlohmann::json harmonics_json(const HarmonicsTable& table) {
    nlohmann::json orders = nlohmann::json::array();
    for (std::size_t i = 0; i < table.normal.size(); ++i) {
        const int order = static_cast<int>(i) + 1;
        orders.push_back({{"order", order},
                          {"poles", multipole_poles(order)},
                          {"name", multipole_name(order)},
                          {"normal_T", number(table.normal[i])},
                          {"skew_T", number(table.skew[i])},
                          {"normal_units", number(HarmonicsTable_units(table, table.normal[i]))},
                          {"skew_units", number(HarmonicsTable_units(table, table.skew[i]))}});
    }
    return {{"radius_m", table.radius},
            {"centre_m", {table.centre.x, table.centre.y}},
            {"reference",
             {{"order", table.reference_order},
              {"poles", multipole_poles(table.reference_order)},
              {"name", multipole_name(table.reference_order)},
              {"part", table.reference_skew ? "skew" : "normal"},
              {"value_T", number(HarmonicsTable_reference(table))},
              {"gradient", number(HarmonicsTable_reference_gradient(table))}}},
            {"orders", orders}};
}

nlohmann::json block_json(const Magnet& magnet, uint32_t i) {
    const PolyBlock& block = Magnet_poly(magnet, i);
    nlohmann::json vertices = nlohmann::json::array();
    const Point* v = PolyBlock_points(block);
    for (uint32_t k = 0; k < block.vertices.count; ++k) vertices.push_back({v[k].x, v[k].y});
    return {{"index", i + 1},
            {"name", block.name ? block.name : std::to_string(i + 1)},
            {"remanence_T", {block.Bx, block.By}},
            {"vertices_m", vertices}};
}

nlohmann::json blocks_json(const Magnet& magnet) {
    nlohmann::json blocks = nlohmann::json::array();
    for (uint32_t i = 0; i < Magnet_poly_count(magnet); ++i) blocks.push_back(block_json(magnet, i));
    return blocks;
}

namespace {

// The text of value.dump(2) with `indent` more blanks after every line end:
// the value as it stands nested `indent` columns deep.
void write_indented(FILE* file, const nlohmann::json& value, std::size_t indent) {
    const std::string text = value.dump(2);
    const std::string blanks(indent, ' ');
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::fwrite(text.data() + start, 1, end + 1 - start, file);
        std::fputs(blanks.c_str(), file);
    }
    std::fwrite(text.data() + start, 1, text.size() - start, file);
}

}  // namespace

void write_json_file(const nlohmann::json& value, const char* path) {
    write_json_file(value, path, JsonStreamedArray{});
}

// nlohmann's dump(2) of an object: "{", then each member on its own line as
// two blanks, the quoted key, ": " and the value, members parted by ",", and
// "}" on a line of its own; "{}" when empty; members in key order.  The
// streamed array's member goes in its key's place, its items made and written
// one at a time, so that no tree or text of the whole array is ever held.
void write_json_file(const nlohmann::json& value, const char* path, const JsonStreamedArray& streamed) {
    FILE* file = output_file_open(path, "w", kSource);
    if (!value.is_object() || streamed.key.empty()) {
        write_indented(file, value, 0);
    } else {
        nlohmann::json members = value;
        members[streamed.key] = nlohmann::json::array();  // its place among the keys
        std::fputs("{", file);
        bool first = true;
        for (const auto& [key, member] : members.items()) {
            std::fputs(first ? "\n  " : ",\n  ", file);
            first = false;
            const std::string quoted = nlohmann::json(key).dump();
            std::fwrite(quoted.data(), 1, quoted.size(), file);
            std::fputs(": ", file);
            if (key != streamed.key) {
                write_indented(file, member, 2);
                continue;
            }
            if (streamed.count == 0) {
                std::fputs("[]", file);
                continue;
            }
            std::fputs("[", file);
            for (std::size_t i = 0; i < streamed.count; ++i) {
                std::fputs(i == 0 ? "\n    " : ",\n    ", file);
                write_indented(file, streamed.item(i), 4);
            }
            std::fputs("\n  ]", file);
        }
        std::fputs(members.empty() ? "}" : "\n}", file);
    }
    std::fputs("\n", file);
    output_file_close(file, path, kSource);
}
