#include "io/site_file.h"

#include <sstream>

#include "core/error.h"
#include "core/text.h"
#include "core/text_file.h"

namespace {

const char* const kSource = "shim";

}  // namespace

std::vector<Point> read_site_file(const std::string& path) {
    std::istringstream in(read_text_file(
        path, {.max_total_bytes = std::size_t{16} << 20, .max_line_bytes = std::size_t{4} << 10}, kSource));
    std::vector<Point> sites;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        // Strips the CR of CRLF line ends before parsing.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        const std::size_t comma = line.find(',');
        double xy[2] = {0.0, 0.0};
        // A second comma fails the line, so "1,2,3" is rejected rather than read as (1, 2).
        bool ok = comma != std::string::npos && line.find(',', comma + 1) == std::string::npos;
        for (int i = 0; ok && i < 2; ++i) {
            const std::string part = i == 0 ? line.substr(0, comma) : line.substr(comma + 1);
            ok = parse_plain_number(part, &xy[i]);
        }
        if (!ok) {
            if (number == 1) continue;  // a header line
            throw_error(kSource, string_printf("%s:%d: '%s' is not a site x,y in metres", path.c_str(), number,
                                               line.c_str()));
        }
        sites.push_back({xy[0], xy[1]});
    }
    if (sites.empty()) throw_error(kSource, path + ": no sites");
    return sites;
}

