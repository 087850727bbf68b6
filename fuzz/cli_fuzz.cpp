// libFuzzer target of the command line: the input is split at line breaks
// into the switches of one command line, which is parsed and checked as the
// program does.  A failed check throws WedgeoptError and ends the input;
// warnings neither wait for a key nor touch the warnings log.
//
// What a command line that passes every check hands on must be workable: the
// parameter count of the wedge ring, and the ring built from the design's
// fixed initial parameters with finite corners and a finite area.  A
// violation aborts, so the fuzzer reports the input.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/report.h"
#include "core/error.h"
#include "design/design.h"
#include "halbach/halbach.h"
#include "magnet/magnet.h"

namespace {

// Warnings are dropped; a fatal report (none is expected below the parser)
// would end the process, which the fuzzer reports.
void drop_reports(ReportRecord*) {}

// Builds the initial ring of an accepted request as the design loop does and
// checks that its geometry is finite.  Geometry checks that are fatal throw
// out of here; the magnet is released on every way out.
void check_initial_ring(const CommandLine& request) {
    const HalbachGeometry geometry{.spec = request.spec, .yoval = request.yoval, .clearance = request.clearance};
    const int n_params = makemagnet_halbach_nparams(request.spec, request.yoval);
    if (n_params < 0) std::abort();
    const OwnedVector p(vector_alloc(static_cast<uint32_t>(n_params)));
    for (int i = 0; i < n_params; ++i) p[i] = 0.005 * std::sin(100.0 * std::cos(static_cast<double>(i)));

    Magnet built{};  // releasable as it is, should a check throw before the builder fills it
    try {
        makemagnet_halbach(&built, p.get(), geometry);
    } catch (...) {
        Magnet_free(built);
        throw;
    }
    const OwnedMagnet magnet(built);
    for (uint32_t i = 0; i < Magnet_poly_count(*magnet); ++i) {
        const PolyBlock& block = Magnet_poly(*magnet, i);
        const Point* v = PolyBlock_points(block);
        for (uint32_t k = 0; k < block.vertices.count; ++k)
            if (!std::isfinite(v[k].x) || !std::isfinite(v[k].y)) std::abort();
    }
    if (!std::isfinite(Magnet_area(*magnet))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    report_output = drop_reports;
    report_log_warnings = 0;

    std::vector<std::string> args = {"wedgeopt"};
    std::string piece;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            args.push_back(piece);
            piece.clear();
        } else {
            piece += static_cast<char>(data[i]);
        }
    }
    if (size > 0) args.push_back(piece);
    if (args.size() > 256) return 0;
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());

    try {
        const CommandLine request = wedgeopt_parse(static_cast<int>(argv.size()), argv.data());
        check_initial_ring(request);
    } catch (const WedgeoptError&) {
    }
    return 0;
}
