// Block table reader.  Each row kind is told by the start of its first field
// (the text before the first comma), compared without regard to case:
// "Block name" marks a header row and is tested before "Block"; then "Block",
// "Poly ", "Iron wire", "Copper wire", "Copper block" and "Iron plates".
//
// The writer prints every number with 9 significant digits, so reading a
// written number and printing it again gives the same text.  Two things need
// more care to make write -> read -> write give the same bytes:
// - a rectangle (and a copper block) is written by its corners x and x + dx;
//   dx read back as x2 - x1 must print x + dx as x2 again (span_between);
// - a polygon's label is its name, or its position in the list when it has
//   none; a label that is not the row's position is kept as the name.
#include "io/block_table_reader.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <system_error>
#include <utility>

#include "core/error.h"
#include "io/block_table.h"
#include "core/text.h"

namespace {

constexpr const char* kSource = "block_table";
constexpr std::size_t kShownFieldBytes = 40;  // longest field text quoted in a message

// Where a row came from, for messages "file:line: ...".
struct RowPlace {
    const std::string& file;
    long line;

    [[noreturn]] void fail(const std::string& what) const {
        throw_error(kSource, file + ":" + std::to_string(line) + ": " + what);
    }
};

// A field's text as a message quotes it: trimmed, and cut when long.
std::string shown(std::string_view field) {
    const std::string_view text = trim(field);
    if (text.size() <= kShownFieldBytes) return std::string(text);
    return std::string(text.substr(0, kShownFieldBytes - 3)) + "...";
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

// Walks the comma-separated fields of a row; fields count from 1.
class Fields {
public:
    Fields(std::string_view row, int first_index) : rest_(row), index_(first_index - 1) {}
    bool at_end() const { return done_; }
    int index() const { return index_; }
    // The next field's text; the row's last field has no comma after it.
    std::string_view next() {
        ++index_;
        const std::size_t comma = rest_.find(',');
        std::string_view field = rest_.substr(0, comma);
        if (comma == std::string_view::npos) {
            done_ = true;
            rest_ = {};
        } else {
            rest_.remove_prefix(comma + 1);
        }
        return field;
    }
    // Everything after the field last returned, commas included.
    std::string_view rest() const { return rest_; }

private:
    std::string_view rest_;
    int index_;
    bool done_ = false;
};

int count_fields(std::string_view row) {
    int count = 1;
    for (const char c : row) count += c == ',';
    return count;
}

// A number written in C locale form ("1.5e-05", "-0.25", "+3"), blanks
// around it allowed; anything else, and infinities and NaNs, fail the row.
double parse_number(std::string_view field, int index, const RowPlace& place) {
    std::string_view text = trim(field);
    if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    const bool whole = error == std::errc() && end == text.data() + text.size() && !text.empty();
    if (error == std::errc::result_out_of_range && end == text.data() + text.size())
        place.fail(string_printf("field %d '%s' is beyond the range of a double", index, shown(field).c_str()));
    if (!whole) place.fail(string_printf("field %d '%s' is not a number", index, shown(field).c_str()));
    if (!std::isfinite(value))
        place.fail(string_printf("field %d '%s' is not a finite number", index, shown(field).c_str()));
    return value;
}

double next_number(Fields& fields, const RowPlace& place) {
    const std::string_view field = fields.next();
    return parse_number(field, fields.index(), place);
}

// ---- Corners and spans ------------------------------------------------------

// The text "%.9lg" gives x: the writer's 9 significant digits.
struct Text9 {
    char chars[32];
    std::size_t size;
    bool operator==(const Text9& other) const {
        return size == other.size && std::memcmp(chars, other.chars, size) == 0;
    }
};

Text9 text9(double x) {
    Text9 text{};
    const auto result = std::to_chars(text.chars, text.chars + sizeof text.chars, x, std::chars_format::general, 9);
    text.size = static_cast<std::size_t>(result.ptr - text.chars);
    return text;
}

// The double of smallest (or largest) magnitude that prints as x does.  The
// doubles of one sign are ordered as their bit patterns, and those printing
// as x form one run of them, so a bisection over the patterns finds its end.
double same_text_extreme(double x, bool smallest) {
    if (x == 0.0) return x;
    const Text9 target = text9(x);
    const bool negative = std::signbit(x);
    const auto value_of = [negative](uint64_t bits) {
        const double magnitude = std::bit_cast<double>(bits);
        return negative ? -magnitude : magnitude;
    };
    const uint64_t own = std::bit_cast<uint64_t>(std::fabs(x));
    if (smallest) {
        uint64_t lo = 0;  // lo fails (0 prints "0"), hi prints as x
        uint64_t hi = own;
        while (hi - lo > 1) {
            const uint64_t mid = lo + (hi - lo) / 2;
            (text9(value_of(mid)) == target ? hi : lo) = mid;
        }
        return value_of(hi);
    }
    uint64_t lo = own;  // lo prints as x, hi (infinity) does not
    uint64_t hi = std::bit_cast<uint64_t>(std::numeric_limits<double>::infinity());
    while (hi - lo > 1) {
        const uint64_t mid = lo + (hi - lo) / 2;
        (text9(value_of(mid)) == target ? lo : hi) = mid;
    }
    return value_of(lo);
}

struct Span {
    double start;
    double length;
};

// Start s and length d for corners read as `start` and `end`, such that the
// writer prints s as `start` and s + d as `end` again.  Mostly s = start and
// d = end - start do.  They fail when end is far smaller than start (a corner
// a rounding residue off zero: x = -0.0625, x + dx = 6.9e-18): s + d then
// falls on the coarse grid of start's binade.  Another s with the same text
// but in the binade below, or a neighbouring d, then lands on the end.
Span span_between(double start, double end) {
    const Text9 start_text = text9(start);
    const Text9 end_text = text9(end);
    const auto try_start = [&](double s, Span* found) {
        if (!(text9(s) == start_text)) return false;
        const double base = end - s;
        double lengths[6] = {base, base, base, base, base, -base};
        lengths[1] = std::nextafter(base, -INFINITY);
        lengths[2] = std::nextafter(base, INFINITY);
        lengths[3] = std::nextafter(lengths[1], -INFINITY);
        lengths[4] = std::nextafter(lengths[2], INFINITY);
        for (const double d : lengths)
            if (text9(s + d) == end_text) {
                *found = {s, d};
                return true;
            }
        return false;
    };
    Span found{start, end - start};
    if (try_start(start, &found)) return found;
    for (const double anchor : {same_text_extreme(start, true), same_text_extreme(start, false)}) {
        double s = anchor;
        if (try_start(s, &found)) return found;
        for (int step = 0; step < 2; ++step) {
            s = std::nextafter(s, 0.0);
            if (try_start(s, &found)) return found;
        }
        s = anchor;
        for (int step = 0; step < 2; ++step) {
            s = std::nextafter(s, std::copysign(INFINITY, anchor));
            if (try_start(s, &found)) return found;
        }
    }
    return {start, end - start};
}

// ---- Rows -------------------------------------------------------------------

// Corners so far apart that their distance is no double cannot be a block.
Span checked_span(double start, double end, int start_field, int end_field, const RowPlace& place) {
    const Span span = span_between(start, end);
    if (!std::isfinite(span.length))
        place.fail(string_printf("fields %d and %d: the corners are too far apart for a double", start_field,
                                 end_field));
    return span;
}

void require_fields(std::string_view row, int wanted, const char* layout, const RowPlace& place) {
    const int count = count_fields(row);
    if (count != wanted) place.fail(string_printf("%s; this row has %d fields", layout, count));
}

void read_rect(std::string_view row, Magnet* magnet, const RowPlace& place) {
    require_fields(row, 11, "a Block row has 11 fields: label, B_rx,B_ry, and the corners x,y four times", place);
    Fields fields(row, 1);
    fields.next();
    const double bx = next_number(fields, place);
    const double by = next_number(fields, place);
    double x[4];
    double y[4];
    for (int k = 0; k < 4; ++k) {
        x[k] = next_number(fields, place);
        y[k] = next_number(fields, place);
    }
    // The writer's corner order: (x, y), (x, y + dy), (x + dx, y + dy), (x + dx, y).
    if (!(x[1] == x[0] && y[1] == y[2] && x[3] == x[2] && y[3] == y[0]))
        place.fail(
            "the corners of a Block row must run (x1,y1), (x1,y2), (x2,y2), (x2,y1) round an axis-parallel "
            "rectangle");
    const Span sx = checked_span(x[0], x[2], 4, 8, place);
    const Span sy = checked_span(y[0], y[2], 5, 9, place);
    dynarray_push(&magnet->rects, RectBlock{sx.start, sy.start, sx.length, sy.length, bx, by});
}

// Vertex list of a Poly row from its values after the label: B_x, B_y, then
// x,y pairs, and a blank last field when the row ends in ", " (a polygon
// without vertices ends so).
void read_poly_values(std::string_view values, int first_index, PolyBlock* block, const RowPlace& place) {
    int count = count_fields(values);
    const std::size_t last_comma = values.rfind(',');
    const std::string_view last = last_comma == std::string_view::npos ? values : values.substr(last_comma + 1);
    if (count > 2 && trim(last).empty()) --count;
    if (count < 2) place.fail("a Poly row needs B_x,B_y after its label");
    if ((count - 2) % 2 != 0)
        place.fail(string_printf("a Poly row has an odd number (%d) of vertex coordinates", count - 2));
    Fields fields(values, first_index);
    block->Bx = next_number(fields, place);
    block->By = next_number(fields, place);
    for (int k = 0; k < (count - 2) / 2; ++k) {
        Point p;
        p.x = next_number(fields, place);
        p.y = next_number(fields, place);
        dynarray_push(&block->vertices, p);
    }
}

// ---- Orientation -------------------------------------------------------------

// The polygons read in reverse, for the table's one warning.
struct Orientation {
    long reversed = 0;
    long first_line = 0;
    std::string first_label;
};

// Twice the area of the polygon, positive for clockwise vertices (the
// model's orientation): sum over the edges of (b - v0) x (a - v0), taken
// about the first vertex so that far-off coordinates keep their digits.
double twice_clockwise_area(const Point* v, uint32_t n) {
    double twice = 0.0;
    for (uint32_t k = 1; k + 1 < n; ++k) {
        const double ax = v[k].x - v[0].x;
        const double ay = v[k].y - v[0].y;
        const double bx = v[k + 1].x - v[0].x;
        const double by = v[k + 1].y - v[0].y;
        twice += bx * ay - by * ax;
    }
    return twice;
}

// Sign of (b - a) x (c - a): +1 when c lies left of the line a -> b.
int turn(const Point& a, const Point& b, const Point& c) {
    const double cross = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    return (cross > 0.0) - (cross < 0.0);
}

// An edge with its end points in a fixed order (lower x, then lower y
// first).  The turn signs are rounded products, and turn(a, b, c) need not be
// exactly -turn(b, a, c) when the coordinates are far apart; taking every
// edge in this order makes the crossing verdict the same for a polygon and
// for its reversal, so a table written clockwise reads back as it was read.
struct Edge {
    Point from;
    Point to;
};

Edge ordered_edge(const Point& p, const Point& q) {
    const bool p_first = p.x < q.x || (p.x == q.x && p.y <= q.y);
    return p_first ? Edge{p, q} : Edge{q, p};
}

// First pair of edges (i, j), i < j, edge k from vertex k to vertex k + 1,
// that cross each other properly (each strictly on both sides of the
// other); {-1, -1} when none do.  Edges that only touch (a repeated vertex,
// a zero-length edge) do not count: the field sums take them as they are.
// All pairs are compared, O(n^2), with a bounding-box test first.
std::pair<long, long> crossing_edges(const Point* v, uint32_t n) {
    for (uint32_t i = 0; i + 2 < n; ++i) {
        const auto [a, b] = ordered_edge(v[i], v[i + 1]);
        const double left = std::min(a.x, b.x), right = std::max(a.x, b.x);
        const double low = std::min(a.y, b.y), high = std::max(a.y, b.y);
        for (uint32_t j = i + 2; j < n; ++j) {
            if (i == 0 && j + 1 == n) continue;  // the last edge meets the first at v[0]
            const auto [c, d] = ordered_edge(v[j], v[j + 1 == n ? 0 : j + 1]);
            if (std::max(c.x, d.x) < left || std::min(c.x, d.x) > right || std::max(c.y, d.y) < low ||
                std::min(c.y, d.y) > high)
                continue;
            if (turn(a, b, c) * turn(a, b, d) < 0 && turn(c, d, a) * turn(c, d, b) < 0) return {i, j};
        }
    }
    return {-1, -1};
}

// Refuses a polygon whose edges cross or whose area is beyond a double, and
// reverses one listed counter-clockwise (but a sliver, see below).  Both
// verdicts are taken on the vertices as the table writer will write them (9
// significant digits): a polygon whose edges all but touch, or whose area
// all but vanishes, could otherwise change its verdict when written and read
// back, and a table we write must read back as it was read.
void orient_clockwise(PolyBlock* block, std::string_view label, const RowPlace& place, Orientation* orientation) {
    Point* v = dynarray_items<Point>(block->vertices);
    const uint32_t n = block->vertices.count;
    if (n == 0) return;  // a polygon without vertices: no field, nothing to orient
    const std::string shown_label = shown(label);
    std::vector<Point> written(n);
    for (uint32_t k = 0; k < n; ++k) written[k] = {BlockTable_as_written(v[k].x), BlockTable_as_written(v[k].y)};
    const auto [i, j] = crossing_edges(written.data(), n);
    if (i >= 0)
        place.fail(string_printf("block '%s' is not a simple polygon: the edge from vertex %ld crosses the edge "
                                 "from vertex %ld",
                                 shown_label.c_str(), i + 1, j + 1));
    const double twice = twice_clockwise_area(written.data(), n);
    if (!std::isfinite(twice))
        place.fail(string_printf("block '%s': its area is beyond the range of a double (vertex coordinates too "
                                 "far apart)",
                                 shown_label.c_str()));
    // A sliver (its area below kSliverArea of its bounding square, its
    // vertices all but on a line) is kept as listed: the sign of an area that
    // small follows the rounding of the sum, which differs with the order the
    // vertices are summed in; its field is below kSliverArea of a block of
    // its size either way.
    double left = written[0].x, right = written[0].x, low = written[0].y, high = written[0].y;
    for (const Point& p : written) {
        left = std::min(left, p.x), right = std::max(right, p.x);
        low = std::min(low, p.y), high = std::max(high, p.y);
    }
    const double side = std::max(right - left, high - low);
    constexpr double kSliverArea = 1e-6;
    if (twice < 0.0 && -0.5 * twice > kSliverArea * side * side) {
        for (uint32_t k = 0; n > 0 && k < n - 1 - k; ++k) std::swap(v[k], v[n - 1 - k]);
        if (orientation->reversed++ == 0) {
            orientation->first_line = place.line;
            orientation->first_label = shown_label;
        }
    }
}

// A polygon block that releases its storage unless handed on.
class PendingPoly {
public:
    PendingPoly() { dynarray_init(&block_.vertices, sizeof(Point)); }
    ~PendingPoly() {
        dynarray_destroy(&block_.vertices);
        std::free(block_.name);
    }
    PendingPoly(const PendingPoly&) = delete;
    PendingPoly& operator=(const PendingPoly&) = delete;
    PolyBlock* get() { return &block_; }
    void swap(PendingPoly& other) { std::swap(block_, other.block_); }
    PolyBlock release() {
        const PolyBlock block = block_;
        block_ = PolyBlock{};
        dynarray_init(&block_.vertices, sizeof(Point));
        return block;
    }

private:
    PolyBlock block_{};
};

// Label text after "Poly ": the name, or none when it is the row's position
// in the list as the writer numbers unnamed polygons.
char* poly_name(std::string_view label, uint32_t position) {
    if (label == std::to_string(position)) return nullptr;
    char* name = static_cast<char*>(std::malloc(label.size() + 1));
    if (!name) throw std::bad_alloc();
    std::memcpy(name, label.data(), label.size());
    name[label.size()] = '\0';
    return name;
}

// True when the field is entirely a plain decimal number (blanks round it
// allowed), finite or not: the text a name may not absorb.
bool number_like(std::string_view field) {
    std::string_view text = trim(field);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && end == text.data() + text.size() &&
           (error == std::errc() || error == std::errc::result_out_of_range);
}

// `row` starts at "Poly ".  The label ends at the first comma.  Names are
// written unquoted, so a name with commas in it cannot be told from numbers
// in general; when the row does not read with the first comma, the label is
// tried up to each later ", " (the writer puts ", " after the label), and the
// first that reads wins.  A name absorbs only fields that are not numbers:
// once a field the label would take reads as a number, the row is taken as
// a label and numbers, and the first error stands (a mistyped digit in B_x
// must not shift the remanence onto the vertex coordinates).
void read_poly(std::string_view row, Magnet* magnet, const RowPlace& place, Orientation* orientation) {
    constexpr std::size_t kPrefix = 5;  // "Poly "
    const uint32_t position = magnet->polys.count + 1;
    std::size_t label_end = row.find(',');
    if (label_end == std::string_view::npos) place.fail("a Poly row needs B_x,B_y after its label");
    PendingPoly pending;
    try {
        read_poly_values(row.substr(label_end + 1), 2, pending.get(), place);
    } catch (const WedgeoptError&) {
        bool read = false;
        for (std::size_t end = row.find(", ", label_end + 1); !read && end != std::string_view::npos;
             end = row.find(", ", end + 1)) {
            // The fields between the first comma and `end` would join the name.
            bool numbers_absorbed = false;
            for (std::size_t start = label_end + 1; start <= end;) {
                const std::size_t comma = row.find(',', start);
                if (number_like(row.substr(start, comma - start))) numbers_absorbed = true;
                start = comma + 1;
            }
            if (numbers_absorbed) break;
            PendingPoly retry;
            try {
                read_poly_values(row.substr(end + 1), 2, retry.get(), place);
            } catch (const WedgeoptError&) {
                continue;
            }
            pending.swap(retry);
            label_end = end;
            read = true;
        }
        if (!read) throw;
    }
    pending.get()->name = poly_name(row.substr(kPrefix, label_end - kPrefix), position);
    orient_clockwise(pending.get(), row.substr(0, label_end), place, orientation);
    const PolyBlock block = pending.release();
    dynarray_push(&magnet->polys, block);
}

void read_ironwire(std::string_view row, Magnet* magnet, std::vector<std::string>* rods, const RowPlace& place) {
    const int count = count_fields(row);
    if (count < 8)
        place.fail(string_printf("an Iron wire row has the fields label, B_xhere,B_yhere, cx,cy,r, proportion, "
                                 "area, rods text; this row has %d fields",
                                 count));
    Fields fields(row, 1);
    fields.next();
    IronWire wire{};
    wire.B_xhere = next_number(fields, place);
    wire.B_yhere = next_number(fields, place);
    wire.cx = next_number(fields, place);
    wire.cy = next_number(fields, place);
    wire.r = next_number(fields, place);
    wire.proportion = next_number(fields, place);
    next_number(fields, place);  // the area, which follows from r and the proportion
    // A wire is a disc of iron, a fraction `proportion` of it filled with rods.
    if (!(wire.r > 0.0))
        place.fail(string_printf("field 6 '%g': the radius of an iron wire must be greater than 0", wire.r));
    if (!(wire.proportion >= 0.0 && wire.proportion <= 1.0))
        place.fail(string_printf("field 7 '%g': the proportion of an iron wire must be between 0 and 1",
                                 wire.proportion));
    if (!std::isfinite(wire.r * wire.r * wire.proportion * 1e7))
        place.fail("fields 6 and 7: the wire's area r^2 pi proportion is too large for a double");
    // The rods text is the rest of the row, commas and all.
    rods->emplace_back(fields.rest());
    dynarray_push(&magnet->ironwires, wire);
}

void read_copperwire(std::string_view row, Magnet* magnet, const RowPlace& place) {
    require_fields(row, 5, "a Copper wire row has 5 fields: label, cx,cy,r, I", place);
    Fields fields(row, 1);
    fields.next();
    CopperWire wire{};
    wire.cx = next_number(fields, place);
    wire.cy = next_number(fields, place);
    wire.r = next_number(fields, place);
    wire.I = next_number(fields, place);
    dynarray_push(&magnet->copperwires, wire);
}

void read_copperblock(std::string_view row, Magnet* magnet, const RowPlace& place) {
    require_fields(row, 6, "a Copper block row has 6 fields: label, x1,y1,x2,y2, I", place);
    Fields fields(row, 1);
    fields.next();
    const double x1 = next_number(fields, place);
    const double y1 = next_number(fields, place);
    const double x2 = next_number(fields, place);
    const double y2 = next_number(fields, place);
    const double current = next_number(fields, place);
    const Span sx = checked_span(x1, x2, 2, 4, place);
    const Span sy = checked_span(y1, y2, 3, 5, place);
    dynarray_push(&magnet->copperblocks, CopperBlock{sx.start, sy.start, sx.length, sy.length, current});
}

void read_ironplates(std::string_view row, Magnet* magnet, const RowPlace& place) {
    const int count = count_fields(row);
    if (count != 2 && count != 3)
        place.fail(string_printf("an Iron plates row reads 'Iron plates at X=+/-,X,m'; this row has %d fields", count));
    Fields fields(row, 1);
    fields.next();
    magnet->ironplates = next_number(fields, place);
    if (count == 3) {
        const std::string_view unit = fields.next();
        if (trim(unit) != "m")
            place.fail(string_printf("field 3 '%s' of an Iron plates row must be the unit m", shown(unit).c_str()));
    }
}

// ---- Lines ------------------------------------------------------------------

// Reads lines of at most `cap` bytes from a stream buffer, without their
// line end ("\n" or "\r\n"), and refuses control bytes: a block table is
// text, and a NUL or an escape character means some other file.  The whole
// file may hold at most `total_cap` bytes, and its last line must end in a
// line end: without one the file may have been cut short (a number missing
// its last digits reads as another number).
class LineReader {
public:
    LineReader(std::streambuf* buffer, const std::string& file, std::size_t cap, std::size_t total_cap)
        : buffer_(buffer), file_(file), cap_(cap), total_cap_(total_cap) {}

    long line_number() const { return line_number_; }

    bool next(std::string* line) {
        line->clear();
        int c = buffer_->sbumpc();
        if (c == std::char_traits<char>::eof()) return false;
        ++line_number_;
        const RowPlace place{file_, line_number_};
        while (c != std::char_traits<char>::eof() && c != '\n') {
            if (line->size() >= cap_)
                place.fail(string_printf("line longer than %zu bytes: not a block table row", cap_));
            if (total_ >= total_cap_)
                place.fail(string_printf("the file is longer than %zu bytes, more than a block table holds",
                                         total_cap_));
            ++total_;
            line->push_back(static_cast<char>(c));
            c = buffer_->sbumpc();
        }
        ++total_;  // the line end
        if (!line->empty() && line->back() == '\r') line->pop_back();
        for (std::size_t i = 0; i < line->size(); ++i) {
            const unsigned char byte = static_cast<unsigned char>((*line)[i]);
            if ((byte < 0x20 && byte != '\t') || byte == 0x7f)
                place.fail(string_printf("byte 0x%02x at column %zu: a block table is text, this is not", byte, i + 1));
        }
        if (c == std::char_traits<char>::eof() && !trim(*line).empty())
            place.fail("the last line has no line end: the file may be truncated");
        return true;
    }

private:
    std::streambuf* buffer_;
    const std::string& file_;
    std::size_t cap_;
    std::size_t total_cap_;
    std::size_t total_ = 0;
    long line_number_ = 0;
};

// A read-only stream buffer over text in memory.
class ViewBuffer : public std::streambuf {
public:
    explicit ViewBuffer(std::string_view text) {
        char* begin = const_cast<char*>(text.data());  // only ever read
        setg(begin, begin, begin + text.size());
    }
};

BlockTable read_lines(std::streambuf* buffer, const std::string& file, const BlockTableReadOptions& options) {
    BlockTable table;
    Magnet* magnet = table.magnet.get();
    LineReader lines(buffer, file, options.max_line_bytes, options.max_total_bytes);
    Orientation orientation;
    std::string line;
    bool any_row = false;
    long plates_line = 0;
    while (lines.next(&line)) {
        if (trim(line).empty()) continue;
        // Leading blanks go; trailing ones stay, as the end of a rods text.
        std::string_view row = line;
        while (row.front() == ' ' || row.front() == '\t') row.remove_prefix(1);
        any_row = true;
        const RowPlace place{file, lines.line_number()};
        if (starts_with_nocase(row, "block name")) {
            continue;  // a header row
        } else if (starts_with_nocase(row, "block")) {
            read_rect(row, magnet, place);
        } else if (starts_with_nocase(row, "poly ")) {
            read_poly(row, magnet, place, &orientation);
        } else if (starts_with_nocase(row, "iron wire")) {
            read_ironwire(row, magnet, &table.rods, place);
        } else if (starts_with_nocase(row, "copper wire")) {
            read_copperwire(row, magnet, place);
        } else if (starts_with_nocase(row, "copper block")) {
            read_copperblock(row, magnet, place);
        } else if (starts_with_nocase(row, "iron plates")) {
            if (plates_line != 0)
                place.fail(string_printf("a second Iron plates row (the first is on line %ld)", plates_line));
            plates_line = lines.line_number();
            read_ironplates(row, magnet, place);
        } else {
            place.fail(string_printf("field 1 '%s' is no row kind of a block table (Block name, Block, Poly, "
                                     "Iron wire, Copper wire, Copper block, Iron plates)",
                                     shown(row.substr(0, row.find(','))).c_str()));
        }
    }
    if (!any_row) throw_error(kSource, file + ": the file is empty: no block table rows");
    if (orientation.reversed > 0)
        table.warnings.push_back(string_printf(
            "%s: %ld polygon block%s listed counter-clockwise (the first: '%s' on line %ld); read as the same "
            "polygon%s clockwise, the field does not depend on the order of the vertices",
            file.c_str(), orientation.reversed, orientation.reversed == 1 ? "" : "s",
            orientation.first_label.c_str(), orientation.first_line, orientation.reversed == 1 ? "" : "s"));
    return table;
}

}  // namespace

BlockTable BlockTable_read(const char* path, const BlockTableReadOptions& options) {
    const std::string file = path;
    std::error_code error;
    if (std::filesystem::is_directory(file, error)) throw_error(kSource, "Cannot read " + file + ": it is a directory");
    std::filebuf buffer;
    if (!buffer.open(file, std::ios::in | std::ios::binary))
        throw_error(kSource, "Cannot open " + file + " for reading: " + std::generic_category().message(errno));
    return read_lines(&buffer, file, options);
}

BlockTable BlockTable_read_stream(std::istream& in, const std::string& name, const BlockTableReadOptions& options) {
    return read_lines(in.rdbuf(), name, options);
}

BlockTable BlockTable_parse(std::string_view text, const std::string& name, const BlockTableReadOptions& options) {
    ViewBuffer buffer(text);
    return read_lines(&buffer, name, options);
}
