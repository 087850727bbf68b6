// Writes the DXF drawing of a block table's polygon blocks for test_dxf.py:
//   dxf_probe TABLE OUT.dxf [goal=cx,cy,r]... [aperture=R] [oval=a] [ironwire=cx,cy,r]...
// with every length in metres.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/error.h"
#include "io/block_table_fixture.h"
#include "io/dxf_writer.h"

namespace {

// Returns true when the text begins with three comma-separated doubles; sscanf stops after the
// third, so characters after it do not change the result.
bool three_numbers(const char* text, double* a, double* b, double* c) {
    return std::sscanf(text, "%lf,%lf,%lf", a, b, c) == 3;
}

}  // namespace

// Exit status is 2 for a short command line or an argument it cannot use, 1 when Magnet_dxf throws
// WedgeoptError, and 0 after the summary line is printed.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: dxf_probe TABLE OUT.dxf [goal=cx,cy,r] [aperture=R] [oval=a] [ironwire=cx,cy,r]\n");
        return 2;
    }
    OwnedMagnet magnet(polygon_blocks_from_table(argv[1]));
    DxfOptions options;
    for (int i = 3; i < argc; ++i) {
        const char* arg = argv[i];
        double a = 0, b = 0, c = 0;
        // A goal= or ironwire= whose three numbers do not parse falls through to the final branch
        // and ends the run with status 2.
        if (std::strncmp(arg, "goal=", 5) == 0 && three_numbers(arg + 5, &a, &b, &c)) {
            options.goal_circles.push_back({a, b, c});
        } else if (std::strncmp(arg, "aperture=", 9) == 0) {
            // atof yields 0 for text it cannot read, so an unreadable aperture= or oval= value
            // gives 0 instead of an error.
            options.aperture_radius = std::atof(arg + 9);
        } else if (std::strncmp(arg, "oval=", 5) == 0) {
            options.aperture_half_height = std::atof(arg + 5);
        } else if (std::strncmp(arg, "ironwire=", 9) == 0 && three_numbers(arg + 9, &a, &b, &c)) {
            // The first two numbers fill the first two fields, the third number the fifth; the
            // remaining fields are fixed at 0, 0 and 1.0.
            dynarray_push(&magnet->ironwires, IronWire{a, b, 0.0, 0.0, c, 1.0});
        } else {
            std::fprintf(stderr, "dxf_probe: cannot use %s\n", arg);
            return 2;
        }
    }
    try {
        const DxfSummary summary = Magnet_dxf(*magnet, argv[2], options);
        std::printf("%d blocks, %d layers, %d entities\n", summary.blocks, summary.layers, summary.entities);
    } catch (const WedgeoptError& error) {
        std::fprintf(stderr, "dxf_probe: %s\n", error.what());
        return 1;
    }
    return 0;
}
