// libFuzzer target of the small text inputs read from a path: the sweep grid
// and the shim's site file.  The first byte picks the reader, the rest is the
// file.  Properties: a reader either throws WedgeoptError or returns what it
// promises (a grid whose every row has the header's width, with its line and
// a 16-digit fingerprint; sites with finite coordinates).  A violation aborts.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "analysis/sweep.h"
#include "core/error.h"
#include "io/site_file.h"

namespace {

// One scratch file for the whole run, rewritten for every input.
const std::string& scratch_path() {
    static const std::string path = [] {
        char pattern[] = "/tmp/wedgeopt-small-inputs-fuzz-XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd < 0) std::abort();
        close(fd);
        return std::string(pattern);
    }();
    return path;
}

void write_scratch(const uint8_t* data, size_t size) {
    FILE* file = std::fopen(scratch_path().c_str(), "wb");
    if (!file) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);
}

void check_grid(const std::string& path) {
    const SweepGrid grid = sweep_grid_read(path);
    if (grid.columns.empty() || grid.rows.size() != grid.lines.size()) std::abort();
    for (const auto& row : grid.rows)
        if (row.size() != grid.columns.size()) std::abort();
    for (std::size_t i = 1; i < grid.lines.size(); ++i)
        if (grid.lines[i] <= grid.lines[i - 1]) std::abort();
    if (grid.fingerprint.size() != 16) std::abort();
}

void check_sites(const std::string& path) {
    const std::vector<Point> sites = read_site_file(path);
    if (sites.empty()) std::abort();
    for (const Point& p : sites)
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    write_scratch(data + 1, size - 1);
    try {
        if (data[0] & 1)
            check_grid(scratch_path());
        else
            check_sites(scratch_path());
    } catch (const WedgeoptError&) {
    }
    return 0;
}
