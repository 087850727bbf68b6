// The one trimming rule of the readers and switch values: space, tab and
// carriage return go at either end, anything else (inner blanks, a newline,
// other control bytes) stays.
#include <gtest/gtest.h>

#include <string>

#include "core/text.h"

namespace {

TEST(Text, TrimDropsBlanksAtEitherEndOnly) {
    const struct {
        std::string text;
        std::string trimmed;
    } cases[] = {
        {"", ""},
        {" \t\r \r", ""},
        {"0.03", "0.03"},
        {" \t0.03\r", "0.03"},  // a CRLF line's last field
        {"\r\tR = 0.03 \t", "R = 0.03"},
        {"a\n", "a\n"},
        {"\va\f", "\va\f"},
    };
    for (const auto& c : cases) EXPECT_EQ(std::string(trim(c.text)), c.trimmed) << '"' << c.text << '"';
}

}  // namespace
