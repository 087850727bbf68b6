/*
 * Formats a ForcesResult as CSV text or as a JSON record, one row per element numbered from 1 in
 * the order of forces.elements. ElementForces_text builds the whole table in memory and
 * ElementForces_save writes it in one call between output_file_open and output_file_close.
 * forces_json adds each element's kind and centroid, the totals for the magnet's length when one
 * is given, and the sentence from forces_method.
 */
#include "io/forces_table.h"

#include <charconv>
#include <cstdio>

#include "core/output_file.h"

namespace {

constexpr const char* kSource = "forces";

// Shortest text that reads back as the same double.
std::string number_text(double x) {
    char buffer[32];
    // Without a format or precision, to_chars writes the shortest text that reads back as the same
    // double; 32 bytes hold any double written this way.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, x);
    return std::string(buffer, result.ptr);
}

// A name as one CSV field: quoted when it holds a comma or a quote.
std::string csv_field(const std::string& text) {
    // A newline also forces quoting, and each quote inside is doubled: a"b becomes "a""b".
    if (text.find_first_of(",\"\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

// rect_block and poly_block have names of their own; iron_wire, and any value outside the three
// listed, gives "iron wire".
const char* kind_name(ForceElementKind kind) {
    switch (kind) {
        case ForceElementKind::rect_block:
            return "rectangular block";
        case ForceElementKind::poly_block:
            return "polygon block";
        case ForceElementKind::iron_wire:
            break;
    }
    return "iron wire";
}

}  // namespace

const char* forces_method() {
    return "surface charges M.n of each block in mu0 H of all other elements, closed form per pair of edges (mean of "
           "both sides on a shared face); iron wires by their moments in the others' field";
}

std::string ElementForces_text(const ForcesResult& forces) {
    std::string text = "index,name,fx_N_per_m,fy_N_per_m,torque_centroid_N,torque_axis_N\n";
    for (std::size_t i = 0; i < forces.elements.size(); ++i) {
        const ElementForce& e = forces.elements[i];
        text += std::to_string(i + 1) + "," + csv_field(e.name) + "," + number_text(e.fx) + "," + number_text(e.fy) +
                "," + number_text(e.torque_centroid) + "," + number_text(e.torque_axis) + "\n";
    }
    return text;
}

void ElementForces_save(const ForcesResult& forces, const char* path) {
    const std::string text = ElementForces_text(forces);
    FILE* file = output_file_open(path, "w", kSource);
    std::fwrite(text.data(), 1, text.size(), file);
    output_file_close(file, path, kSource);
}

nlohmann::json forces_json(const ForcesResult& forces, double length_m) {
    nlohmann::json elements = nlohmann::json::array();
    for (std::size_t i = 0; i < forces.elements.size(); ++i) {
        const ElementForce& e = forces.elements[i];
        nlohmann::json row = {{"index", i + 1},
                              {"name", e.name},
                              {"kind", kind_name(e.kind)},
                              {"centroid_m", {e.centroid.x, e.centroid.y}},
                              {"fx_N_per_m", e.fx},
                              {"fy_N_per_m", e.fy},
                              {"torque_centroid_N", e.torque_centroid},
                              {"torque_axis_N", e.torque_axis}};
        // The per-metre values times the length give totals in N and N m; a length of zero or less
        // leaves these keys out.
        if (length_m > 0.0) {
            row["fx_N"] = e.fx * length_m;
            row["fy_N"] = e.fy * length_m;
            row["torque_centroid_N_m"] = e.torque_centroid * length_m;
            row["torque_axis_N_m"] = e.torque_axis * length_m;
        }
        elements.push_back(row);
    }
    nlohmann::json json = {{"method", forces_method()},
                           {"mur", forces.mur},
                           {"largest_N_per_m", forces.largest_force},
                           {"elements", elements}};
    // The length appears only when the totals above were added, so a reader can tell the two forms
    // apart.
    if (length_m > 0.0) json["length_m"] = length_m;
    return json;
}
