/*
 * Writes and reads a table of field harmonics as CSV: one row per order from 1, holding the normal
 * and skew components in tesla, the same two in units of the reference harmonic, and the
 * reference, radius and centre repeated on every row. HarmonicsTable_text builds the rows in the
 * fixed column order, HarmonicsTable_save writes them, and HarmonicsTable_read loads a file within
 * the size bounds and hands it to HarmonicsTable_parse. Parsing maps the header names to columns
 * in any order, reads the tesla values row by row, and keeps the unit fields as text until the
 * reference is known, then checks each one against the units computed from tesla.
 */
#include "io/harmonics_csv.h"

#include <cassert>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/error.h"
#include "core/text_file.h"
#include "core/output_file.h"
#include "core/text.h"
#include "magnet/multipole_names.h"

namespace {

constexpr const char* kSource = "harmonics_csv";
// A table of some thousand orders takes some 200 kB; a file this large is
// something else.
constexpr std::size_t kMaxFileBytes = std::size_t{16} << 20;
// Passed with kMaxFileBytes to read_text_file, which enforces both.
constexpr std::size_t kMaxLineBytes = std::size_t{64} << 10;  // a row is some 100 bytes
// Longest field text quoted in an error message; shown cuts anything longer.
constexpr std::size_t kShownFieldBytes = 40;

// Units read back must agree with the tesla columns to this fraction (plus
// the same absolute amount of a unit): room for a table written with fewer
// digits, none for a hand edit of one column alone.
constexpr double kUnitsTolerance = 1e-6;

// Column positions in the order the writer puts them; kColumnCount sizes the name, required and
// column_of arrays.
enum Column {
    kOrder,
    kPoles,
    kName,
    kNormalT,
    kSkewT,
    kNormalUnits,
    kSkewUnits,
    kReferenceOrder,
    kReferencePart,
    kRadius,
    kCx,
    kCy,
    kColumnCount
};
constexpr const char* kColumnNames[kColumnCount] = {"order",           "poles",          "name",     "normal_T",
                                                    "skew_T",          "normal_units",   "skew_units",
                                                    "reference_order", "reference_part", "radius_m",
                                                    "cx_m",            "cy_m"};
// order, normal_T, skew_T, reference_order and radius_m must be in the header; each optional
// column is checked only when present.
constexpr bool kRequired[kColumnCount] = {true,  false, false, true, true, false,
                                          false, true,  false, true, false, false};

// Shortest text that reads back as the same double.
std::string number_text(double x) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, x);
    return std::string(buffer, result.ptr);
}

// The cast to unsigned char keeps tolower defined for bytes above 0x7f.
std::string lower(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

// A trimmed field longer than 40 bytes becomes its first 37 bytes plus "...", so the quoted text
// is never longer than 40.
std::string shown(std::string_view field) {
    const std::string_view text = trim(field);
    if (text.size() <= kShownFieldBytes) return std::string(text);
    return std::string(text.substr(0, kShownFieldBytes - 3)) + "...";
}

// Holds a reference to the file name, so it must not outlive that string; fail prefixes messages
// with "name:line: ".
struct LinePlace {
    const std::string& file;
    long line;
    [[noreturn]] void fail(const std::string& what) const {
        throw_error(kSource, file + ":" + std::to_string(line) + ": " + what);
    }
};

// Splits at every comma with no quoting: "a,,b" gives three fields with an empty middle one, and a
// trailing comma gives an empty last field.
std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t comma = line.find(',');
        fields.push_back(line.substr(0, comma));
        if (comma == std::string_view::npos) return fields;
        line.remove_prefix(comma + 1);
    }
}

double parse_number(std::string_view field, int index, const LinePlace& place) {
    std::string_view text = trim(field);
    // from_chars takes no leading '+', so one is dropped unless another sign follows: "+1.5" reads
    // as 1.5, while "+-1" keeps its '+' and fails.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole trimmed field must be consumed: "1.5x" fails, as does an empty field.
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        place.fail(string_printf("field %d '%s' is not a number", index, shown(field).c_str()));
    // from_chars accepts "inf" and "nan", which a table must not hold.
    if (!std::isfinite(value))
        place.fail(string_printf("field %d '%s' is not a finite number", index, shown(field).c_str()));
    return value;
}

int parse_order(std::string_view field, int index, const LinePlace& place) {
    const std::string_view text = trim(field);
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // No '+' is stripped here; zero, negatives and values beyond an int fail.
    if (error != std::errc() || end != text.data() + text.size() || text.empty() || value < 1)
        place.fail(string_printf("field %d '%s' is not an order (1 = dipole, 2 = quadrupole, ...)", index,
                                 shown(field).c_str()));
    return value;
}

bool units_agree(double read, double expected) {
    // A relative tolerance plus the same absolute amount: for expected 100 units, anything within
    // 1.01e-4 agrees, and for expected 0, within 1e-6.
    return std::fabs(read - expected) <= kUnitsTolerance * (std::fabs(expected) + 1.0);
}

// What each row says about the whole table: the same on every row.
struct Shared {
    double radius, cx, cy;
    int reference_order;
    int reference_part;  // -1 not given, 0 normal, 1 skew
};

}  // namespace

double HarmonicsTable_reference(const HarmonicsTable& table) {
    const std::size_t k = static_cast<std::size_t>(table.reference_order - 1);
    // An order below 1 or beyond the table gives 0, the value every caller treats as having no
    // reference.
    if (table.reference_order < 1 || k >= table.normal.size()) return 0.0;
    return table.reference_skew ? table.skew[k] : table.normal[k];
}

double HarmonicsTable_reference_gradient(const HarmonicsTable& table) {
    // B_ref divided by r^(n-1): a quadrupole (order 2) of 0.5 T at r = 0.01 m gives 50 T/m.
    return HarmonicsTable_reference(table) / std::pow(table.radius, table.reference_order - 1);
}

double HarmonicsTable_units(const HarmonicsTable& table, double tesla) {
    // A harmonic 1e-4 of the reference is 1 unit; a zero reference gives an infinite or undefined
    // result, which callers check for.
    return 1e4 * tesla / HarmonicsTable_reference(table);
}

std::string HarmonicsTable_text(const HarmonicsTable& table) {
    assert(table.normal.size() == table.skew.size());
    // Without a non-zero reference the unit columns could not be written.
    if (HarmonicsTable_reference(table) == 0.0)
        throw_error(kSource, string_printf("the reference harmonic (order %d) is zero: no units to count in",
                                           table.reference_order));
    std::string text;
    for (int c = 0; c < kColumnCount; ++c) {
        if (c > 0) text += ',';
        text += kColumnNames[c];
    }
    text += '\n';
    // The columns every row repeats: reference, radius and centre.
    std::string shared;
    for (const std::string& field :
         {std::to_string(table.reference_order), std::string(table.reference_skew ? "skew" : "normal"),
          number_text(table.radius), number_text(table.centre.x), number_text(table.centre.y)}) {
        shared += ',';
        shared += field;
    }
    shared += '\n';
    // The order is the position plus one, so the written orders run 1, 2, 3, ... as parsing
    // requires.
    for (std::size_t k = 0; k < table.normal.size(); ++k) {
        const int order = static_cast<int>(k) + 1;
        text += std::to_string(order);
        for (const std::string& field :
             {std::to_string(multipole_poles(order)), multipole_name(order), number_text(table.normal[k]),
              number_text(table.skew[k]), number_text(HarmonicsTable_units(table, table.normal[k])),
              number_text(HarmonicsTable_units(table, table.skew[k]))}) {
            text += ',';
            text += field;
        }
        text += shared;
    }
    return text;
}

void HarmonicsTable_save(const HarmonicsTable& table, const char* path) {
    const std::string text = HarmonicsTable_text(table);
    FILE* file = output_file_open(path, "w", kSource);
    std::fwrite(text.data(), 1, text.size(), file);
    output_file_close(file, path, kSource);
}

HarmonicsTable HarmonicsTable_parse(std::string_view text, const std::string& name) {
    HarmonicsTable table;
    // -1 marks a column the header does not name.
    int column_of[kColumnCount];
    for (int& c : column_of) c = -1;
    int field_count = 0;
    Shared shared{};
    long first_row_line = 0;
    // The units depend on the reference, which is only known after the last row, so the fields are
    // kept as views into text and parsed afterwards.
    std::vector<std::string_view> units[2];  // read later, once the reference is known
    std::vector<long> unit_lines;

    long line_number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A final line without a newline is still read, and the text is consumed line by line.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++line_number;
        const LinePlace place{name, line_number};
        // Removing a trailing carriage return lets files with CRLF line ends read like LF ones.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Any control byte except tab, and DEL, refuses the file, so binary data fails on its
        // first line.
        for (std::size_t i = 0; i < line.size(); ++i) {
            const unsigned char byte = static_cast<unsigned char>(line[i]);
            if ((byte < 0x20 && byte != '\t') || byte == 0x7f)
                place.fail(string_printf("byte 0x%02x at column %zu: a harmonics table is text, this is not", byte,
                                         i + 1));
        }
        // Blank lines are skipped anywhere and do not count as the header or as a row.
        if (trim(line).empty()) continue;
        const std::vector<std::string_view> fields = split_fields(line);

        // The first non-blank line is the header; its field count fixes the count for every later
        // row.
        if (field_count == 0) {  // the header row
            field_count = static_cast<int>(fields.size());
            for (int i = 0; i < field_count; ++i) {
                const std::string key = lower(trim(fields[i]));
                int column = -1;
                for (int c = 0; c < kColumnCount; ++c)
                    if (key == lower(kColumnNames[c])) column = c;
                if (column < 0)
                    place.fail(string_printf("field %d '%s' is no column of a harmonics table", i + 1,
                                             shown(fields[i]).c_str()));
                if (column_of[column] >= 0)
                    place.fail(string_printf("field %d: column '%s' a second time", i + 1, kColumnNames[column]));
                column_of[column] = i;
            }
            for (int c = 0; c < kColumnCount; ++c)
                if (kRequired[c] && column_of[c] < 0)
                    place.fail(string_printf("the header has no column '%s'", kColumnNames[c]));
            continue;
        }

        if (static_cast<int>(fields.size()) != field_count)
            place.fail(string_printf("%zu fields where the header has %d", fields.size(), field_count));
        const auto field = [&](Column c) { return fields[static_cast<std::size_t>(column_of[c])]; };
        const auto number = [&](Column c) { return parse_number(field(c), column_of[c] + 1, place); };

        // Orders must run 1, 2, 3, ... with no gap, so the row's position in the table is its
        // order.
        const int expected_order = static_cast<int>(table.normal.size()) + 1;
        const int order = parse_order(field(kOrder), column_of[kOrder] + 1, place);
        if (order != expected_order)
            place.fail(string_printf("field %d: order %d where order %d comes next (orders run 1, 2, 3, ...)",
                                     column_of[kOrder] + 1, order, expected_order));
        if (column_of[kPoles] >= 0) {
            const int poles = parse_order(field(kPoles), column_of[kPoles] + 1, place);
            if (poles != multipole_poles(order))
                place.fail(string_printf("field %d: %d poles, but order %d has %d", column_of[kPoles] + 1, poles,
                                         order, multipole_poles(order)));
        }
        // The name is compared after trimming and lower-casing the field.
        if (column_of[kName] >= 0 && lower(trim(field(kName))) != multipole_name(order))
            place.fail(string_printf("field %d '%s' is not the name of order %d (%s)", column_of[kName] + 1,
                                     shown(field(kName)).c_str(), order, multipole_name(order).c_str()));
        table.normal.push_back(number(kNormalT));
        table.skew.push_back(number(kSkewT));

        // An absent centre column reads as 0, and an absent reference part as -1.
        Shared row{number(kRadius), column_of[kCx] >= 0 ? number(kCx) : 0.0,
                   column_of[kCy] >= 0 ? number(kCy) : 0.0,
                   parse_order(field(kReferenceOrder), column_of[kReferenceOrder] + 1, place), -1};
        if (column_of[kReferencePart] >= 0) {
            const std::string part = lower(trim(field(kReferencePart)));
            if (part != "normal" && part != "skew")
                place.fail(string_printf("field %d '%s' is not 'normal' or 'skew'", column_of[kReferencePart] + 1,
                                         shown(field(kReferencePart)).c_str()));
            row.reference_part = part == "skew" ? 1 : 0;
        }
        // Zero or negative radii are refused here, on the row where they occur.
        if (!(row.radius > 0.0))
            place.fail(string_printf("field %d: the radius must be positive", column_of[kRadius] + 1));
        // Doubles are compared exactly, so "0.01" and "1e-2" agree, being the same double, but a
        // radius differing in its last digit does not.
        if (first_row_line == 0) {
            shared = row;
            first_row_line = line_number;
        } else if (row.radius != shared.radius || row.cx != shared.cx || row.cy != shared.cy ||
                   row.reference_order != shared.reference_order || row.reference_part != shared.reference_part) {
            place.fail(string_printf("the radius, centre or reference differ from line %ld's", first_row_line));
        }
        for (int part = 0; part < 2; ++part) {
            const Column c = part == 0 ? kNormalUnits : kSkewUnits;
            if (column_of[c] >= 0) units[part].push_back(field(c));
        }
        // One line number per row, so unit_lines[i] is the line of the i-th unit field of either
        // part.
        unit_lines.push_back(line_number);
    }

    // field_count stays 0 only when no non-blank line was read.
    if (field_count == 0) throw_error(kSource, name + ": the file is empty: no harmonics table");
    if (table.normal.empty()) throw_error(kSource, name + ": the table has a header but no orders");
    table.radius = shared.radius;
    table.centre = {shared.cx, shared.cy};
    table.reference_order = shared.reference_order;
    const LinePlace first{name, first_row_line};
    // The reference must name an order the table holds; the error points at the first data row.
    if (table.reference_order > static_cast<int>(table.normal.size()))
        first.fail(string_printf("field %d: reference order %d is not in the table", column_of[kReferenceOrder] + 1,
                                 table.reference_order));
    const std::size_t k = static_cast<std::size_t>(table.reference_order - 1);
    // Without a reference_part column, the larger magnitude at the reference order is chosen, with
    // a tie going to normal.
    table.reference_skew = shared.reference_part >= 0 ? shared.reference_part == 1
                                                      : std::fabs(table.skew[k]) > std::fabs(table.normal[k]);
    // Caught here because the unit checks below would divide by zero.
    if (HarmonicsTable_reference(table) == 0.0)
        first.fail(string_printf("the reference harmonic (order %d) is zero", table.reference_order));
    // Units are 1e4 B_n / B_ref: a reference too small beside another
    // harmonic leaves no finite number of units.
    for (std::size_t i = 0; i < table.normal.size(); ++i)
        if (!std::isfinite(HarmonicsTable_units(table, table.normal[i])) ||
            !std::isfinite(HarmonicsTable_units(table, table.skew[i])))
            first.fail(string_printf("the units of order %zu are beyond the range of a double: the reference "
                                     "harmonic (order %d, %g T) is too small beside it",
                                     i + 1, table.reference_order, HarmonicsTable_reference(table)));

    // Each saved unit field is parsed now and compared with 1e4 times its tesla value over the
    // reference, so a hand edit of only one column is caught.
    for (int part = 0; part < 2; ++part) {
        const Column c = part == 0 ? kNormalUnits : kSkewUnits;
        const std::vector<double>& tesla = part == 0 ? table.normal : table.skew;
        for (std::size_t i = 0; i < units[part].size(); ++i) {
            const LinePlace place{name, unit_lines[i]};
            // Errors name the row's own line, taken from unit_lines.
            const double read = parse_number(units[part][i], column_of[c] + 1, place);
            const double expected = HarmonicsTable_units(table, tesla[i]);
            if (!units_agree(read, expected))
                place.fail(string_printf("field %d: %s units %s disagree with %s (%s units)", column_of[c] + 1,
                                         part == 0 ? "normal" : "skew", shown(units[part][i]).c_str(),
                                         part == 0 ? "normal_T" : "skew_T", number_text(expected).c_str()));
        }
    }
    return table;
}

HarmonicsTable HarmonicsTable_read(const char* path) {
    const std::string file = path;
    std::error_code error;
    // The error_code keeps is_directory from throwing; when the check itself fails it returns
    // false, and read_text_file reports the problem.
    if (std::filesystem::is_directory(file, error)) throw_error(kSource, "Cannot read " + file + ": it is a directory");
    // Read up to the bound whatever the file is (a device has no size).
    const std::string text = read_text_file(file, {.max_total_bytes = kMaxFileBytes, .max_line_bytes = kMaxLineBytes},
                                            kSource);
    // The path serves as the name in every error message.
    return HarmonicsTable_parse(text, file);
}
