// Block table reader: the CSV rows that Magnet_save writes, back into a
// Magnet.  Rows of every kind in any order, header rows skipped, LF or CRLF
// line ends.  Writing what was read gives the same bytes again (the iron-wire
// area column is recomputed from r and the proportion).
//
// A row that cannot be read is an error naming the file, the line and the
// field: "magnet.csv:14: field 5 'abc' is not a number".  Numbers are plain
// decimals ("1.5e-05", "-0.25"): no hexadecimal, no infinities or NaNs.  A
// last line without a line end is an error (the file may have been cut).
//
// Polygon blocks are stored clockwise, the orientation the field model takes:
// a block listed counter-clockwise is read in reverse (the same polygon; its
// field does not depend on the order), and the table's warnings say so once.
// A polygon whose edges cross is an error naming the block.
#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "magnet/magnet.h"

struct BlockTableReadOptions {
    // Longest line accepted, in bytes.  A polygon row takes some 34 bytes a
    // vertex, so the default holds polygons of over 100,000 vertices; the
    // line buffer never grows past it, whatever the file holds.
    std::size_t max_line_bytes = std::size_t{4} << 20;
    // Largest file accepted, in bytes: 1 GiB holds a table of a million
    // polygon blocks several times over (some 150 bytes a four-sided block).
    std::size_t max_total_bytes = std::size_t{1} << 30;
};

// A magnet read from a block table, with the texts a Magnet has no field for.
struct BlockTable {
    OwnedMagnet magnet;
    // The "Rods required" text of each iron wire, in list order; pass it to
    // Magnet_save as the kept rods texts to write the table back unchanged.
    std::vector<std::string> rods;
    // Remarks on the table that do not stop the reading (blocks read in
    // reverse), for the caller to show as warnings.
    std::vector<std::string> warnings;
};

// Reads the block table at `path`; messages name the file as given.
BlockTable BlockTable_read(const char* path, const BlockTableReadOptions& options = {});
// Reads a block table from a stream; `name` stands for the file in messages.
BlockTable BlockTable_read_stream(std::istream& in, const std::string& name, const BlockTableReadOptions& options = {});
// Reads a block table held in memory; `name` stands for the file in messages.
BlockTable BlockTable_parse(std::string_view text, const std::string& name, const BlockTableReadOptions& options = {});
