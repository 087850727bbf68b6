// libFuzzer target of the block table reader.  Any input either reads or
// ends in the reader's error; what reads is written, and the written table
// must read again and write the same bytes (the writer's output is a fixed
// point of read -> write).  A small magnet read is also analysed, which walks
// the field of every element it holds.  A violation aborts, so the fuzzer
// reports the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "analysis/analyse.h"
#include "core/error.h"
#include "io/block_table.h"
#include "io/block_table_reader.h"

namespace {

std::string table_text(const BlockTable& table) {
    char* data = nullptr;
    std::size_t size = 0;
    FILE* file = open_memstream(&data, &size);
    if (!file) std::abort();
    Magnet_write(file, *table.magnet, nullptr, 0.0, &table.rods);
    std::fclose(file);
    std::string text(data, size);
    std::free(data);
    return text;
}

uint32_t element_count(const Magnet& m) {
    return m.rects.count + m.polys.count + m.ironwires.count + m.copperwires.count + m.copperblocks.count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string first;
    try {
        const BlockTable table = BlockTable_parse(input, "fuzz.csv", {.max_line_bytes = 1 << 16});
        first = table_text(table);
        if (element_count(*table.magnet) <= 16) {
            try {
                Magnet_analyse(*table.magnet, {.gfr = 0.01, .orders = 4});
            } catch (const WedgeoptError&) {
            }
        }
    } catch (const WedgeoptError&) {
        return 0;
    }
    // Outside the try: a written table that does not read is a failure.
    const BlockTable again = BlockTable_parse(first, "written.csv");
    if (table_text(again) != first) std::abort();
    return 0;
}
