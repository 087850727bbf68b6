// The rotating-coil flux table: a header line "Angle (deg),Flux (Wb/m)" and
// one row per angle, "angle,flux", both with 17 significant digits so that a
// table read back holds the same doubles.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Flux of a rotating coil at equally spaced angles over one turn.
struct CoilFlux {
    std::vector<double> angle_deg;  // coil angle, degrees, rising by 360 / points from the first
    std::vector<double> flux;       // Wb/m linked by all turns at that angle
};

// The table as its file holds it: header line, then "angle,flux" rows.
std::string CoilFlux_format(const CoilFlux& table);
// Writes the table to path (created or truncated).
void CoilFlux_save(const CoilFlux& table, const char* path);

// Reads a table: optional header line (a first line whose first field is not
// a number), then rows of exactly two numbers, angle in degrees and flux in
// Wb/m; blank lines are skipped.  A file that cannot be read, a malformed or
// non-finite field or a table without rows: WedgeoptError naming the file and
// line.
CoilFlux CoilFlux_load(const char* path);
// The same from the text of such a file; `name` stands for the file in the messages.
CoilFlux CoilFlux_parse(std::string_view text, const char* name);
