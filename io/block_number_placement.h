// Where a block's number goes on the drawing: the largest text box that lies
// inside the block's polygon and clear of its magnetisation arrow.
#pragma once

#include <cstdint>

#include "magnet/magnet.h"

// A text box: centre (m), baseline angle (degrees counterclockwise from +x,
// within (-90, 90] so the text never reads upside down) and font size (m).
// The box is width_em by height_em font sizes.
struct TextBox {
    Point centre;
    double angle_degrees;
    double size;
};

// Height of a line of digits in font sizes: the cap height of a sans-serif
// face (0.72) with a little room.
inline constexpr double kDigitHeightEm = 0.75;

// Width in font sizes that a text of `length` characters is given: 0.6 per
// character, a little above the width of a digit (0.556) in a sans-serif face.
inline double text_width_em(std::size_t length) { return 0.6 * static_cast<double>(length); }

// Largest font size (m) at which the box of width_em by height_em font sizes,
// centred at p and turned by angle (radians), lies inside the polygon: exact
// for a convex polygon; 0 when p is outside or the polygon has no area.
double fitting_text_size(const Point* vertices, uint32_t count, Point p, double angle, double width_em,
                         double height_em);

// The box for a block's number of width_em font sizes: no larger than
// max_size (m), inside the block with some room (exactly so for convex
// blocks), clear of the magnetisation arrow (the vector `arrow` in m, centred
// on the mean vertex, with a head 0.2 of its length to either side) when the
// block has room for that, upright unless turning it along the block's long
// axis makes it clearly larger.  The block must have vertices.
TextBox place_block_number(const PolyBlock& block, double width_em, double max_size, Point arrow);
