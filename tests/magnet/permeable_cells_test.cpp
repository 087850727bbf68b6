// Cells of the permeable-block solver: the complex cell response against the
// sheet-current kernel of the field module (exact formula and far series),
// and the division of outlines into cells that tile them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "magnet/field.h"
#include "magnet/permeable_kernel.h"
#include "magnet/permeable_mesh.h"
#include "support/magnet_fixtures.h"

namespace {

// The response g of a clockwise cell from the field kernel: with the unit
// magnetisations x and y, B = (I/2 [inside] + [[-g_re, g_im], [g_im, g_re]]) m.
CellResponse response_from_field_kernel(const std::vector<Point>& quad, Point p) {
    // The two blocks with unit remanence along x and along y give the two columns of the response
    // matrix; they are plain PolyBlocks, so their vertex arrays are destroyed by hand below.
    PolyBlock along_x = make_polygon(1.0, 0.0, quad);
    PolyBlock along_y = make_polygon(0.0, 1.0, quad);
    const BField bx = PolyBlock_field_reference(along_x, p);
    const BField by = PolyBlock_field_reference(along_y, p);
    dynarray_destroy(&along_x.vertices);
    dynarray_destroy(&along_y.vertices);
    // Read against the matrix above, column x gives bx.bx = -g_re (+1/2 inside) and bx.by = g_im,
    // and column y gives by.bx = g_im and by.by = g_re (+1/2 inside); the difference cancels the
    // inside term, and the sum averages the two equal off-diagonal entries.
    return {0.5 * (by.by - bx.bx), 0.5 * (by.bx + bx.by)};
}

// Shoelace sum taken as next cross current, so clockwise outlines come out positive: the square
// (0,0), (0,1), (1,1), (1,0) gives 0 + 1 + 1 + 0 = 2.
double twice_area(const Point* v, std::size_t n) {
    double twice = 0.0;
    for (std::size_t k = 0; k < n; ++k) twice += v[(k + 1) % n].x * v[k].y - v[(k + 1) % n].y * v[k].x;
    return twice;
}

TEST(PermeableCells, ResponseMatchesSheetCurrentKernelNearAndFar) {
    const std::vector<std::vector<Point>> quads = {
        {{0.0, 0.0}, {0.1, 1.0}, {1.2, 1.3}, {0.9, -0.2}},  // skewed
        {{0.0, 0.0}, {0.5, 1.0}, {6.5, 1.2}, {6.0, 0.0}},   // thin (1:6) and skewed
    };
    for (std::size_t q = 0; q < quads.size(); ++q) {
        const CellSet set = CellSet_build(quads[q]);
        double radius = 0.0;
        // The largest vertex distance from the cell's centroid, so the distances below are in
        // multiples of the cell's size r_c.
        for (const Point& v : quads[q]) radius = std::fmax(radius, std::hypot(v.x - set.cx[0], v.y - set.cy[0]));
        // From inside the cell out across the switch to the series (3 r_c).
        for (double distance : {0.05, 0.3, 0.7, 1.5, 2.9, 3.0, 3.2, 5.0, 20.0}) {
            for (int a = 0; a < 12; ++a) {
                // Twelve directions about 30 degrees apart, each offset by 0.1 rad.
                const double angle = 0.5236 * a + 0.1;
                const Point p{set.cx[0] + distance * radius * std::cos(angle),
                              set.cy[0] + distance * radius * std::sin(angle)};
                const CellResponse reference = response_from_field_kernel(quads[q], p);
                const CellResponse exact = cell_response_exact(quads[q].data(), p);
                double row_re = 0.0;
                double row_im = 0.0;
                CellSet_response_row(set, p, &row_re, &row_im);
                const double size = std::hypot(reference.re, reference.im);
                const std::string label = "quad " + std::to_string(q) + " at " + std::to_string(distance) + " r_c";
                // The exact formula must agree to rounding; the row, which past 3 r_c comes from
                // the far series, is held only to 5e-7 of the response's size.
                EXPECT_LE(std::hypot(exact.re - reference.re, exact.im - reference.im), 1e-12 * size) << label;
                EXPECT_LE(std::hypot(row_re - reference.re, row_im - reference.im), 5e-7 * size) << label;
            }
        }
    }
}

struct OutlineCase {
    const char* name;
    std::vector<Point> vertices;
    int cells_per_side;
    uint64_t cells;  // expected count
    // Expected outline.reversed; only the counter-clockwise square sets it.
    bool reversed;
};

TEST(PermeableCells, CellsTileTheOutlineClockwise) {
    const std::vector<OutlineCase> cases = {
        {"square", {{0, 0}, {0, 1}, {1, 1}, {1, 0}}, 4, 16, false},
        {"square counter-clockwise", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 3, 9, true},
        {"wedge", {{-0.0306, 0.0}, {-0.0555, 0.0}, {-0.0513, 0.0212}, {-0.0283, 0.0117}}, 5, 25, false},
        {"repeated vertex (a triangle)", {{0, 0}, {0, 1}, {0, 1}, {1, 0}, {0, 0}}, 4, 12, false},
        {"convex pentagon", {{0, 0}, {-0.2, 0.6}, {0.5, 1.0}, {1.1, 0.6}, {1.0, 0.0}}, 3, 20, false},
        {"L shape (non-convex)", {{0, 0}, {0, 2}, {1, 2}, {1, 1}, {2, 1}, {2, 0}}, 2, 12, false},
        {"straight corner", {{0, 0}, {0, 1}, {0.5, 1}, {1, 1}, {1, 0}}, 2, 5, false},
        {"no area", {{0, 0}, {1, 1}, {2, 2}}, 4, 0, false},
        {"two vertices", {{0, 0}, {1, 1}}, 4, 0, false},
    };
    for (const OutlineCase& c : cases) {
        const BlockOutline outline = block_outline(c.vertices.data(), static_cast<uint32_t>(c.vertices.size()));
        std::vector<Point> cells;
        // Cells come out as flat runs of four corners, so the point count must be a multiple of
        // four.
        mesh_block(outline, c.cells_per_side, &cells);
        ASSERT_EQ(cells.size() % 4, 0u) << c.name;
        EXPECT_EQ(cells.size() / 4, c.cells) << c.name;
        // The count predicted without meshing must match the cells produced.
        EXPECT_EQ(mesh_cell_count(outline, c.cells_per_side), c.cells) << c.name;
        // Outlines with no area or too few vertices yield no cells, so orientation and area are
        // not checked for them.
        if (c.cells == 0) continue;
        EXPECT_EQ(outline.reversed, c.reversed) << c.name;
        double total = 0.0;
        double smallest = INFINITY;
        for (std::size_t k = 0; k < cells.size(); k += 4) {
            const double twice = twice_area(&cells[k], 4);
            smallest = std::fmin(smallest, twice);
            total += twice;
        }
        // fabs so that the reversed square is compared with its positive area too.
        const double block = std::fabs(twice_area(c.vertices.data(), c.vertices.size()));
        EXPECT_GT(smallest, 0.0) << c.name << ": every cell clockwise with area";
        // The cells' areas, all positive, must add up to the outline's area within 1e-12 of it.
        EXPECT_NEAR(total, block, 1e-12 * block) << c.name;
    }
}

}  // namespace
