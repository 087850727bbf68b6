/*
 * Parses the measured-block CSV into MeasuredBlocks and writes it back. MeasuredBlocks_read loads
 * the file with the bounded text reader and passes the text to MeasuredBlocks_parse, which checks
 * sizes again with the same limits. The first non-blank line is taken as the header, which fixes
 * the form for every row. Each later row is checked field by field, and its id must be new. Any
 * fault throws at once through Place::fail with "name:line: ", so a result is returned only when
 * every row passed.
 */
#include "io/measured_blocks.h"

#include <cctype>
#include <cmath>
#include <map>

#include "core/error.h"
#include "core/text.h"
#include "core/text_file.h"

namespace {

constexpr const char* kSource = "measured_blocks";
constexpr std::size_t kShownFieldBytes = 40;  // longest field text quoted in a message

// Trims the field and keeps at most 40 bytes; a 50-byte field becomes its first 37 bytes plus
// "...", which is 40 bytes in all.
std::string shown(std::string_view field) {
    const std::string_view text = trim(field);
    if (text.size() <= kShownFieldBytes) return std::string(text);
    return std::string(text.substr(0, kShownFieldBytes - 3)) + "...";
}

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The fields of a line split at every comma.
std::vector<std::string_view> fields_of(std::string_view line) {
    // n commas give n + 1 fields, so a trailing comma adds an empty last field, and a line without
    // commas is one field.
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (true) {
        const std::size_t comma = line.find(',', at);
        fields.push_back(line.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
        if (comma == std::string_view::npos) return fields;
        at = comma + 1;
    }
}

// file refers to the caller's name string, which outlives every Place made in the parse loop.
struct Place {
    const std::string& file;
    long line;
    [[noreturn]] void fail(const std::string& what) const {
        throw_error(kSource, file + ":" + std::to_string(line) + ": " + what);
    }
};

// index and name serve only to build the message.
double number_field(std::string_view field, int index, const char* name, const Place& place) {
    double value = 0.0;
    if (!parse_plain_number(field, &value))
        place.fail(string_printf("field %d (%s) '%s' is not a plain number", index, name, shown(field).c_str()));
    return value;
}

}  // namespace

MeasuredBlocks MeasuredBlocks_parse(std::string_view text, const std::string& name,
                                    const MeasuredBlocksLimits& limits) {
    check_text_lines(text, name, {.max_total_bytes = limits.max_total_bytes, .max_line_bytes = limits.max_line_bytes},
                     kSource);
    MeasuredBlocks result;
    bool header = false;
    // Keeps the line of each id's first row so that a duplicate can cite it.
    std::map<std::string, long> first_line_of;  // id -> line, for duplicates
    std::size_t at = 0;
    // number counts every line, blank ones included, so the line numbers in messages match the
    // file.
    for (long number = 1; at < text.size(); ++number) {
        const std::size_t end = text.find('\n', at);
        std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        // A last line without '\n' runs to the end of the text.
        at = end == std::string_view::npos ? text.size() : end + 1;
        // Strips a single '\r' so CRLF lines parse like LF ones.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const Place place{name, number};
        if (trim(line).empty()) continue;
        const std::vector<std::string_view> fields = fields_of(line);
        if (!header) {
            std::string names;
            // Names are trimmed, lowered and rejoined with plain commas, so " Block ,
            // PIECE,Br_T,angle_deg" matches the angle header.
            for (std::size_t i = 0; i < fields.size(); ++i) names += (i ? "," : "") + lowered(trim(fields[i]));
            if (names == "block,piece,br_t,angle_deg") {
                result.form = MeasuredForm::angle;
            } else if (names == "block,piece,brx_t,bry_t") {
                result.form = MeasuredForm::vector;
            } else {
                place.fail("the header is not block,piece,br_T,angle_deg nor block,piece,brx_T,bry_T");
            }
            header = true;
            continue;
        }
        if (fields.size() != 4)
            place.fail(string_printf("a row has 4 fields (%s); this row has %zu",
                                     result.form == MeasuredForm::angle ? "block,piece,br_T,angle_deg"
                                                                        : "block,piece,brx_T,bry_T",
                                     fields.size()));
        MeasuredBlock block;
        block.line = number;
        block.id = std::string(trim(fields[0]));
        if (block.id.empty()) place.fail("field 1 (block) is empty: give the supplier's id of the block");
        // emplace fails on a repeated id, and seen then points at the earlier entry.
        const auto [seen, fresh] = first_line_of.emplace(block.id, number);
        if (!fresh)
            place.fail(string_printf("block '%s' is listed twice (first on line %ld)", shown(block.id).c_str(),
                                     seen->second));
        const double piece = number_field(fields[1], 2, "piece", place);
        // The 1e9 bound keeps the int cast in range, and the floor test rejects 2.5; the negated
        // form also rejects NaN.
        if (!(piece >= 1.0 && piece <= 1e9 && piece == std::floor(piece)))
            place.fail(string_printf("field 2 (piece) '%s' is not a piece number (a whole number from 1)",
                                     shown(fields[1]).c_str()));
        block.piece = static_cast<int>(piece);
        if (result.form == MeasuredForm::angle) {
            block.first = number_field(fields[2], 3, "br_T", place);
            block.second = number_field(fields[3], 4, "angle_deg", place);
            // Written as a negation so that a NaN fails as well as 0 or a negative value.
            if (!(block.first > 0.0))
                place.fail(string_printf("field 3 (br_T) '%s': the remanence must be greater than 0",
                                         shown(fields[2]).c_str()));
            if (!(std::fabs(block.second) <= 180.0))
                place.fail(string_printf("field 4 (angle_deg) '%s': the deviation must lie within -180 to 180 degrees",
                                         shown(fields[3]).c_str()));
        } else {
            block.first = number_field(fields[2], 3, "brx_T", place);
            block.second = number_field(fields[3], 4, "bry_T", place);
            // hypot is zero only when both components are zero.
            if (!(std::hypot(block.first, block.second) > 0.0))
                place.fail("fields 3 and 4: the remanence vector is zero");
            // Finite components can still overflow the magnitude: hypot(1e308, 1e308) is inf.
            if (!std::isfinite(std::hypot(block.first, block.second)))
                place.fail("fields 3 and 4: the remanence vector is beyond the range of a double");
        }
        result.blocks.push_back(std::move(block));
    }
    // No header means the text held only blank lines or nothing at all.
    if (!header) throw_error(kSource, name + ": empty: a measured-block table starts with the header "
                                             "block,piece,br_T,angle_deg or block,piece,brx_T,bry_T");
    if (result.blocks.empty()) throw_error(kSource, name + ": no blocks after the header");
    return result;
}

MeasuredBlocks MeasuredBlocks_read(const std::string& path, const MeasuredBlocksLimits& limits) {
    const std::string text = read_text_file(
        path, {.max_total_bytes = limits.max_total_bytes, .max_line_bytes = limits.max_line_bytes}, kSource);
    return MeasuredBlocks_parse(text, path, limits);
}

std::string MeasuredBlocks_format(const MeasuredBlocks& blocks) {
    // The header follows the parsed form. Ids are written as they stand, and %.17g lets each
    // double read back unchanged.
    std::string out = blocks.form == MeasuredForm::angle ? "block,piece,br_T,angle_deg\n" : "block,piece,brx_T,bry_T\n";
    for (const MeasuredBlock& b : blocks.blocks)
        out += b.id + string_printf(",%d,%.17g,%.17g\n", b.piece, b.first, b.second);
    return out;
}
