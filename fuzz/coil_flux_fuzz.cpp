// libFuzzer target of the rotating-coil flux-table reader.  Any input either
// reads or ends in the reader's error; what reads is written with 17
// significant digits, and the written table must read back to the same
// doubles (written again, the same bytes).  A table that reads is also
// analysed for the first orders, which walks the checks of uniform angles
// and of the points an order needs.  A violation aborts, so the fuzzer
// reports the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "analysis/coil.h"
#include "core/error.h"
#include "io/coil_flux.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string first;
    try {
        const CoilFlux table = CoilFlux_parse(input, "fuzz.csv");
        if (table.angle_deg.size() != table.flux.size()) std::abort();
        first = CoilFlux_format(table);
        try {
            Coil_analyse(table, {.r1 = 0.005, .r2 = 0.025, .turns = 3, .gfr = 0.02, .orders = 4});
        } catch (const WedgeoptError&) {
        }
    } catch (const WedgeoptError&) {
        return 0;
    }
    // Outside the try: a written table that does not read is a failure.
    const CoilFlux again = CoilFlux_parse(first, "written.csv");
    if (CoilFlux_format(again) != first) std::abort();
    return 0;
}
