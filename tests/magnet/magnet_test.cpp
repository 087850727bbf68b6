// The magnet record: creation and release, area and maximum radius, polygon
// copies and mirror images.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "magnet/magnet.h"
#include "support/magnet_fixtures.h"

namespace {

// Reads count Points straight from the list's storage, so it is only meaningful for lists whose
// elements are Points; elem_size is not checked.
std::vector<Point> vertices_of(const DynArray& list) {
    const Point* v = dynarray_items<Point>(list);
    return std::vector<Point>(v, v + list.count);
}

// The order (0,0), (0,1), (1,1), (1,0) is the one Magnet_area counts as positive, giving +1; the
// reverse order in the area test gives -1.
const std::vector<Point> kUnitSquareClockwise = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};

TEST(MagnetRecord, InitMakesEmptyListsOfDefaultCapacity) {
    OwnedMagnet magnet;
    // Each of the five lists is paired with the element size it must report, so one loop checks
    // every list of a freshly initialised magnet.
    const struct {
        const DynArray* list;
        uint32_t elem_size;
    } lists[] = {{&magnet->rects, sizeof(RectBlock)},
                 {&magnet->polys, sizeof(PolyBlock)},
                 {&magnet->ironwires, sizeof(IronWire)},
                 {&magnet->copperwires, sizeof(CopperWire)},
                 {&magnet->copperblocks, sizeof(CopperBlock)}};
    for (const auto& l : lists) {
        EXPECT_EQ(l.list->count, 0u);
        EXPECT_EQ(l.list->capacity, dynarray_default_capacity);
        EXPECT_EQ(l.list->min_capacity, dynarray_default_capacity);
        EXPECT_EQ(l.list->elem_size, l.elem_size);
        EXPECT_EQ(l.list->growth, 60.0f);
        EXPECT_EQ(l.list->alias, nullptr);
        EXPECT_NE(l.list->items, nullptr);
    }
    EXPECT_EQ(magnet->ironplates, 0.0);
    EXPECT_EQ(Magnet_area(*magnet), 0.0);
    EXPECT_EQ(Magnet_maxradius(*magnet), 0.0);
}

TEST(MagnetRecord, FreeClearsAliasTargetsOfItsLists) {
    Magnet magnet = Magnet_init();
    void* mirror = nullptr;
    // alias holds the address of an outside pointer that mirrors the list's items; Magnet_free
    // must write null through it so that pointer does not dangle once the storage is gone.
    magnet.ironwires.alias = &mirror;
    mirror = magnet.ironwires.items;
    dynarray_push(&magnet.polys, make_polygon(1, 0, kUnitSquareClockwise, "named"));
    Magnet_free(magnet);  // releases the polygon's vertices and name (checked by the sanitizer build)
    EXPECT_EQ(mirror, nullptr);
}

TEST(MagnetArea, SumsEveryKindOfElementWithPolygonOrientation) {
    constexpr double kPi = 3.141592653589793;
    struct Case {
        const char* what;
        std::vector<Point> polygon;
        double area;
    };
    // Area is signed by orientation. The triangle has legs 2 and 3 along the axes, so 2 * 3 / 2 =
    // 3, and an empty vertex list contributes 0.
    const Case cases[] = {
        {"clockwise unit square", kUnitSquareClockwise, 1.0},
        {"counter-clockwise unit square", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, -1.0},
        {"no vertices", {}, 0.0},
        {"clockwise triangle", {{0, 0}, {0, 2}, {3, 0}}, 3.0},
    };
    for (const Case& c : cases) {
        OwnedMagnet magnet;
        dynarray_push(&magnet->polys, make_polygon(1, 0, c.polygon));
        EXPECT_DOUBLE_EQ(Magnet_area(*magnet), c.area) << c.what;
    }
    OwnedMagnet magnet;
    dynarray_push(&magnet->rects, RectBlock{0, 0, 0.02, 0.03, 1, 0});
    dynarray_push(&magnet->ironwires, IronWire{0, 0, 1, 0, 0.01, 0.5});
    dynarray_push(&magnet->copperwires, CopperWire{0, 0, 0.002, 10});
    dynarray_push(&magnet->copperblocks, CopperBlock{0, 0, 0.01, 0.04, 10});
    // Worked terms: the rectangle gives 0.02 * 0.03 = 6e-4 and the copper block 4e-4. The iron
    // wire's disc pi * 0.01^2 is scaled by its last field (0.5), giving about 1.571e-4. The copper
    // wire counts as a full disc, about 1.257e-5.
    EXPECT_DOUBLE_EQ(Magnet_area(*magnet), 0.02 * 0.03 + 0.01 * 0.01 * kPi * 0.5 + 0.002 * 0.002 * kPi + 0.01 * 0.04);
}

TEST(MagnetMaxRadius, LargestPolygonVertexDistance) {
    OwnedMagnet magnet;
    dynarray_push(&magnet->polys, make_polygon(1, 0, {{0.01, 0.02}, {0.03, -0.04}, {0.0, 0.01}}));
    dynarray_push(&magnet->polys, make_polygon(1, 0, {}));
    dynarray_push(&magnet->polys, make_polygon(1, 0, {{-0.045, 0.0}, {-0.04, 0.001}}));
    // Rectangles and wires do not count.
    dynarray_push(&magnet->rects, RectBlock{1.0, 1.0, 0.1, 0.1, 1, 0});
    dynarray_push(&magnet->copperwires, CopperWire{2.0, 0, 0.1, 10});
    // The vertex (0.03, -0.04) is at sqrt(0.0009 + 0.0016) = 0.05, beating 0.045 for (-0.045, 0).
    // The rectangle at (1, 1) and the wire at x = 2 would give far larger values, so the 0.05
    // shows they are ignored. The empty polygon adds nothing.
    EXPECT_DOUBLE_EQ(Magnet_maxradius(*magnet), 0.05);
}

TEST(PolyMirror, MirrorTwiceRestoresTheVertexListIncludingSignedZeros) {
    // The -0.0 vertex checks that the sign of zero survives two negations: -0 becomes +0 and then
    // -0 again, which EXPECT_EQ alone cannot tell from +0.
    const std::vector<Point> start = {{0.0, 0.0}, {0.01, 0.02}, {0.03, -0.01}, {-0.0, 0.04}};
    using Mirror = void (*)(DynArray*);
    // Mirror is a plain function-pointer type, so both mirror functions run through the same loop
    // body.
    for (const Mirror mirror : {Mirror{Poly_mirror_y}, Mirror{Poly_mirror_x}}) {
        PolyBlock block = make_polygon(1, 0, start);
        mirror(&block.vertices);
        mirror(&block.vertices);
        const std::vector<Point> twice = vertices_of(block.vertices);
        ASSERT_EQ(twice.size(), start.size());
        for (std::size_t k = 0; k < start.size(); ++k) {
            EXPECT_EQ(twice[k].x, start[k].x);
            EXPECT_EQ(twice[k].y, start[k].y);
            EXPECT_EQ(std::signbit(twice[k].x), std::signbit(start[k].x)) << "vertex " << k;
            EXPECT_EQ(std::signbit(twice[k].y), std::signbit(start[k].y)) << "vertex " << k;
        }
        // The block was never pushed into a magnet, so its vertex storage has to be released by
        // hand.
        dynarray_destroy(&block.vertices);
    }
}

TEST(PolyMirror, MirrorReversesOrderKeepsClockwiseAndTheMiddleVertex) {
    const std::vector<Point> start = {{0.01, 0.01}, {0.01, 0.03}, {0.02, 0.04}, {0.03, 0.02}, {0.025, 0.005}};
    PolyBlock y_image = make_polygon(1, 0, start);
    PolyBlock x_image = make_polygon(1, 0, start);
    Poly_mirror_y(&y_image.vertices);
    Poly_mirror_x(&x_image.vertices);
    const std::vector<Point> y = vertices_of(y_image.vertices);
    const std::vector<Point> x = vertices_of(x_image.vertices);
    // Each mirror negates one coordinate and also reverses the vertex order. Negation alone would
    // turn a clockwise polygon counter-clockwise; the reversal restores clockwise order, which the
    // area checks below confirm.
    for (std::size_t k = 0; k < start.size(); ++k) {
        const Point& s = start[start.size() - 1 - k];
        EXPECT_EQ(y[k].x, s.x);
        EXPECT_EQ(y[k].y, -s.y);
        EXPECT_EQ(x[k].x, -s.x);
        EXPECT_EQ(x[k].y, s.y);
    }
    // With five vertices, index 2 maps to 5 - 1 - 2 = 2, so the middle vertex keeps its place and
    // only its y changes sign.
    EXPECT_EQ(y[2].x, start[2].x);  // middle of five stays in place
    EXPECT_TRUE(std::signbit(Point{0.0, -0.0}.y));
    // Still clockwise: positive area.
    OwnedMagnet magnet;
    // The magnet now owns both images' vertices. Each image has the original's positive area, so
    // the total is exactly twice it.
    dynarray_push(&magnet->polys, y_image);
    dynarray_push(&magnet->polys, x_image);
    OwnedMagnet original;
    dynarray_push(&original->polys, make_polygon(1, 0, start));
    EXPECT_GT(Magnet_area(*original), 0.0);
    EXPECT_DOUBLE_EQ(Magnet_area(*magnet), 2 * Magnet_area(*original));

    // +0 becomes -0 after one mirror.
    PolyBlock zero = make_polygon(1, 0, {{0.0, 0.0}});
    Poly_mirror_y(&zero.vertices);
    // One mirror turns +0 into -0 in the negated coordinate only; x keeps its positive sign.
    EXPECT_TRUE(std::signbit(dynarray_at<Point>(zero.vertices, 0).y));
    EXPECT_FALSE(std::signbit(dynarray_at<Point>(zero.vertices, 0).x));
    dynarray_destroy(&zero.vertices);
    // An empty vertex list is left alone.
    PolyBlock empty = make_polygon(1, 0, {});
    Poly_mirror_x(&empty.vertices);
    EXPECT_EQ(empty.vertices.count, 0u);
    dynarray_destroy(&empty.vertices);
}

TEST(PolyBlockCopy, DeepCopyOfNamedAndNamelessBlocks) {
    // Runs twice, once with a null name and once with a real one, so the copy is tested both with
    // and without a name to duplicate.
    for (const char* name : {static_cast<const char*>(nullptr), "wedge 3"}) {
        PolyBlock source = make_polygon(0.3, -0.4, {{0, 0}, {0, 1}, {1, 1}, {1, 0}, {0.5, -0.2}}, name);
        PolyBlock copy = PolyBlock_copy(source);
        EXPECT_EQ(copy.Bx, 0.3);
        EXPECT_EQ(copy.By, -0.4);
        EXPECT_EQ(copy.vertices.count, source.vertices.count);
        EXPECT_EQ(copy.vertices.capacity, source.vertices.capacity);
        EXPECT_EQ(copy.vertices.min_capacity, source.vertices.min_capacity);
        EXPECT_EQ(copy.vertices.elem_size, source.vertices.elem_size);
        EXPECT_EQ(copy.vertices.growth, source.vertices.growth);
        EXPECT_EQ(copy.vertices.alias, nullptr);
        // Distinct item storage and a null alias show that the copy is deep and does not inherit
        // the source's alias.
        EXPECT_NE(copy.vertices.items, source.vertices.items);
        if (name) {
            ASSERT_NE(copy.name, nullptr);
            EXPECT_NE(copy.name, source.name);
            EXPECT_STREQ(copy.name, name);
        } else {
            EXPECT_EQ(copy.name, nullptr);
        }
        // Independent: changing and releasing the copy leaves the source intact.
        dynarray_at<Point>(copy.vertices, 1).x = 7.0;
        dynarray_push(&copy.vertices, Point{9, 9});
        if (copy.name) copy.name[0] = 'X';
        dynarray_destroy(&copy.vertices);
        // The copy is released by hand: its vertices through dynarray_destroy and its name through
        // std::free, neither touching the source.
        std::free(copy.name);
        EXPECT_EQ(dynarray_at<Point>(source.vertices, 1).x, 0.0);
        EXPECT_EQ(source.vertices.count, 5u);
        if (name) {
            EXPECT_STREQ(source.name, name);
        }
        // The copy can live in a magnet that releases it.
        OwnedMagnet magnet;
        dynarray_push(&magnet->polys, PolyBlock_copy(source));
        // The source itself is pushed last, so the magnet releases the original's vertices and
        // name too. Each loop pass builds a new source, so nothing uses it afterwards.
        dynarray_push(&magnet->polys, source);
    }
}

}  // namespace
