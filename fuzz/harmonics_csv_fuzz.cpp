// libFuzzer target of the tidy harmonics-table reader (the shim's measured=
// file).  Any input either reads or ends in the reader's error; what reads
// has finite numbers only, is written in the shortest form that reads back
// exactly, and the written table must read back to the same text.  A
// violation aborts, so the fuzzer reports the input.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/error.h"
#include "io/harmonics_csv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string first;
    try {
        const HarmonicsTable table = HarmonicsTable_parse(input, "fuzz.csv");
        if (table.normal.size() != table.skew.size()) std::abort();
        for (std::size_t k = 0; k < table.normal.size(); ++k)
            if (!std::isfinite(table.normal[k]) || !std::isfinite(table.skew[k])) std::abort();
        if (!std::isfinite(table.radius) || !std::isfinite(table.centre.x) || !std::isfinite(table.centre.y))
            std::abort();
        first = HarmonicsTable_text(table);
    } catch (const WedgeoptError&) {
        return 0;
    }
    // Outside the try: a written table that does not read is a failure.
    const HarmonicsTable again = HarmonicsTable_parse(first, "written.csv");
    if (HarmonicsTable_text(again) != first) std::abort();
    return 0;
}
