// Test support: a page of a PostScript or PDF file rendered by Ghostscript
// into RGB pixels, and the extent of what is drawn on it.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/text_files.h"

inline bool have_program(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

struct RenderedPage {
    int width = 0, height = 0;  // pixels; 0 when the rendering failed
    std::vector<unsigned char> rgb;
    std::string gs_output;  // what Ghostscript printed

    bool white_at(int x, int y) const {
        const unsigned char* p = &rgb[3 * (static_cast<size_t>(y) * width + x)];
        return p[0] >= 250 && p[1] >= 250 && p[2] >= 250;
    }
};

// The first page of `file` rendered at `dpi` by /usr/bin/gs (raw PPM, read back).
inline RenderedPage render_page(const std::filesystem::path& file, int dpi) {
    const std::filesystem::path ppm = file.string() + ".ppm";
    RenderedPage page;
    const ProgramResult gs = run_program("/usr/bin/gs",
                                         {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=ppmraw",
                                          "-r" + std::to_string(dpi), "-sOutputFile=" + ppm.string(), file.string()},
                                         file.parent_path().empty() ? "." : file.parent_path().string());
    page.gs_output = gs.output;
    if (gs.exit_status != 0) return page;
    const std::string bytes = read_file(ppm);
    std::filesystem::remove(ppm);
    // Header: "P6", width, height, largest value, each after white space or a
    // "#" comment line, then one white-space byte and the pixels.
    size_t at = 0;
    const auto token = [&]() {
        for (;;) {
            while (at < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
            if (at >= bytes.size() || bytes[at] != '#') break;
            while (at < bytes.size() && bytes[at] != '\n') ++at;
        }
        const size_t begin = at;
        while (at < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
        return bytes.substr(begin, at - begin);
    };
    const std::string magic = token();
    page.width = std::atoi(token().c_str());
    page.height = std::atoi(token().c_str());
    const int maxval = std::atoi(token().c_str());
    const size_t start = at + 1;
    const size_t count = 3 * static_cast<size_t>(page.width) * page.height;
    if (magic != "P6" || maxval != 255 || page.width <= 0 || bytes.size() < start + count)
        return RenderedPage{0, 0, {}, gs.output};
    page.rgb.assign(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                    bytes.begin() + static_cast<std::ptrdiff_t>(start + count));
    return page;
}

// Smallest pixel rectangle holding every pixel that is not white; empty when
// the page is blank.
struct MarkedExtent {
    int left = 0, top = 0, right = -1, bottom = -1;  // inclusive
    long marked = 0;                                 // pixels not white
    bool empty() const { return marked == 0; }
    int width() const { return right - left + 1; }
};

inline MarkedExtent marked_extent(const RenderedPage& page) {
    MarkedExtent e{page.width, page.height, -1, -1, 0};
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x)
            if (!page.white_at(x, y)) {
                ++e.marked;
                e.left = std::min(e.left, x);
                e.right = std::max(e.right, x);
                e.top = std::min(e.top, y);
                e.bottom = std::max(e.bottom, y);
            }
    return e;
}
