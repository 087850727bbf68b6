// libFuzzer target of the measured-block reader.  Any input either reads or
// ends in the reader's error; what reads has a positive remanence, a
// deviation within [-180, 180] (angle form) or a non-zero finite vector, and
// ids unique and not empty; written with 17 significant digits it must read
// back to the same table (written again, the same bytes).  A violation
// aborts, so the fuzzer reports the input.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "core/error.h"
#include "io/measured_blocks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string first;
    try {
        const MeasuredBlocks table = MeasuredBlocks_parse(input, "fuzz.csv");
        std::set<std::string> ids;
        for (const MeasuredBlock& b : table.blocks) {
            if (b.id.empty() || !ids.insert(b.id).second || b.piece < 1) std::abort();
            if (table.form == MeasuredForm::angle && !(b.first > 0.0 && std::fabs(b.second) <= 180.0)) std::abort();
            if (table.form == MeasuredForm::vector && !(std::isfinite(std::hypot(b.first, b.second)) &&
                                                        std::hypot(b.first, b.second) > 0.0))
                std::abort();
        }
        first = MeasuredBlocks_format(table);
    } catch (const WedgeoptError&) {
        return 0;
    }
    // Outside the try: a written table that does not read is a failure.
    const MeasuredBlocks again = MeasuredBlocks_parse(first, "written.csv");
    if (MeasuredBlocks_format(again) != first) std::abort();
    return 0;
}
