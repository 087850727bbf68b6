#include "io/json_result.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace {

class JsonResultTest : public InScratchWorkDir {};

// A streamed array writes the text the whole tree writes, wherever its key
// falls among the others, with no, one or several items, and items holding
// nested, empty and escaped values.
TEST_F(JsonResultTest, StreamedArrayWritesTheTextOfTheWholeTree) {
    const std::vector<nlohmann::json> items = {
        {{"index", 1}, {"name", "a \"b\"\n"}, {"vertices_m", {{0.5, -1e-9}, {2, 3}}}},
        {{"empty", nlohmann::json::object()}, {"none", nlohmann::json::array()}, {"x", nullptr}},
        nlohmann::json::array({1, nlohmann::json::array({2, 3})}),
    };
    const nlohmann::json rest = {{"alpha", 1}, {"m", {{"k", "v"}, {"list", {1, 2}}}}, {"zeta", "end"}};
    for (const std::string key : {"aaa", "blocks", "zzz"})
        for (const std::size_t count : {0u, 1u, 3u}) {
            nlohmann::json whole = rest;
            whole[key] = nlohmann::json::array();
            for (std::size_t i = 0; i < count; ++i) whole[key].push_back(items[i]);
            write_json_file(whole, "whole.json");
            write_json_file(rest, "streamed.json", {key, count, [&](std::size_t i) { return items[i]; }});
            EXPECT_EQ(read("streamed.json"), read("whole.json")) << key << " with " << count << " items";
        }
    // An empty object with its one streamed member.
    write_json_file(nlohmann::json::object(), "only.json", {"blocks", 0, nullptr});
    EXPECT_EQ(read("only.json"), "{\n  \"blocks\": []\n}\n");
}

}  // namespace
