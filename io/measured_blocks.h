// Measured blocks: one row per physical block as the supplier delivered it
// and the Helmholtz coil measured it, in one of two forms (the header names
// which):
//   block,piece,br_T,angle_deg   remanence magnitude and the easy axis's
//                                deviation from the piece's nominal one,
//                                degrees counter-clockwise in the piece's frame
//   block,piece,brx_T,bry_T      the remanence vector in the piece's frame
// `block` is the supplier's id (any text without a comma, unique in the
// file), `piece` the number `export format=pieces` gives the piece (from 1).
//
// Strict: a header line first (case and blanks round the names aside), then
// exactly four fields a row; blank lines are skipped.  A fault is an error
// naming "file:line" and the field.  Numbers are plain decimals
// (parse_plain_number); br_T is above 0, angle_deg within [-180, 180], a
// vector not zero.  LF or CRLF line ends; the last line must end.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

enum class MeasuredForm { angle, vector };

// The two numbers of a row as given: (br_T, angle_deg) in the angle form,
// (brx_T, bry_T) in the vector form; the deviation of a vector from the
// nominal easy axis follows once the piece's drawn direction is known.
struct MeasuredBlock {
    std::string id;      // the supplier's id, trimmed
    int piece = 0;       // from 1
    double first = 0.0;  // br_T or brx_T
    double second = 0.0; // angle_deg or bry_T
    long line = 0;       // line of the file
};

struct MeasuredBlocks {
    MeasuredForm form = MeasuredForm::angle;
    std::vector<MeasuredBlock> blocks;  // in file (arrival) order
};

struct MeasuredBlocksLimits {
    std::size_t max_total_bytes = std::size_t{16} << 20;  // a million blocks take some 40 MB: 16 MB is 400,000
    std::size_t max_line_bytes = std::size_t{4} << 10;
};

// Reads the text (already in memory); `name` stands for the file in messages.
MeasuredBlocks MeasuredBlocks_parse(std::string_view text, const std::string& name,
                                    const MeasuredBlocksLimits& limits = {});
// Reads the file at `path` with the bounded text reader.
MeasuredBlocks MeasuredBlocks_read(const std::string& path, const MeasuredBlocksLimits& limits = {});
// The file written back in its own form, each number with 17 significant
// digits (so reading it again gives the same doubles).
std::string MeasuredBlocks_format(const MeasuredBlocks& blocks);
