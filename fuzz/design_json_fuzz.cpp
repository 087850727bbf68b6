// libFuzzer target of the JSON result read beside a block table (the
// design's or the shim's: the material, the reference circle and harmonic
// that analyse, tolerance, shim and sort take as defaults).  The input is
// written as the JSON beside a table in a scratch folder and read as the
// commands read it.  Properties: the reader either throws WedgeoptError or
// returns what it promises (mu_r above 0 and at most 100, hcj finite and not
// negative, a positive finite radius, a finite centre and a pole count from 0
// to 200 where a design's harmonics were read).  A violation aborts, so the
// fuzzer reports the input.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/design_defaults.h"
#include "core/error.h"

namespace {

// One scratch folder for the whole run; its magnet.json is rewritten for every input.
const std::string& scratch_folder() {
    static const std::string folder = [] {
        char pattern[] = "/tmp/wedgeopt-design-json-fuzz-XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        return std::string(pattern);
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string table = scratch_folder() + "/magnet.csv";
    FILE* file = std::fopen(design_json_path(table).c_str(), "wb");
    if (!file) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);
    DesignDefaults defaults;
    try {
        defaults = design_defaults(table, "fuzz");
    } catch (const WedgeoptError&) {
        return 0;
    }
    const Material& m = defaults.material;
    if (!(m.mur > 0.0 && m.mur <= 100.0) || !std::isfinite(m.hcj) || !(m.hcj >= 0.0)) std::abort();
    if (!std::isfinite(defaults.gfr) || !std::isfinite(defaults.cx) || !std::isfinite(defaults.cy)) std::abort();
    if (defaults.gfr != 0.0 && !(defaults.gfr > 0.0)) std::abort();
    if (defaults.reference_poles < 0 || defaults.reference_poles > 200) std::abort();
    if (!defaults.material_from.empty() && defaults.material_from != design_json_path(table)) std::abort();
    return 0;
}
