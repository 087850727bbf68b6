/*
 * Strict readers for key=value switch text, and the suggestion shown for an unknown key.
 * plain_number, whole_number and plain_integer each read an empty value as 0. If text is left
 * after the number, they throw an error naming the key, a shortened value and an example.
 * closest_key ranks the known keys by a case-insensitive edit distance, and unknown_switch_message
 * puts the winner into its warning.
 */
#include "app/switch_values.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "core/error.h"
#include "core/text.h"

namespace {

std::string lowered(const std::string& text) {
    std::string out = text;
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Optimal string alignment distance (insertions, deletions, substitutions
// and swaps of neighbours, each 1): a swapped pair is the commonest typo.
std::size_t edit_distance(const std::string& a, const std::string& b) {
    // d[i][j] is the distance between the first i characters of a and the first j of b. The first
    // column and row are the pure deletion and insertion costs.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            // The swap case makes "qaud" to "quad" cost 1, where two substitutions would cost 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// Shown in messages: a value can be thousands of characters long.
std::string shortened(const std::string& text) {
    constexpr std::size_t kShown = 40;
    return text.size() <= kShown ? text : text.substr(0, kShown) + "...";
}

}  // namespace

bool same_key(const std::string& key, const char* name) { return lowered(key) == lowered(name); }

std::string closest_key(const std::string& key, const std::vector<std::string>& known) {
    const std::string wanted = lowered(key);
    std::string best;
    // The limit is exclusive: a key of up to 8 characters accepts at most 2 edits, and a
    // 12-character key at most 4.
    std::size_t best_distance = std::max<std::size_t>(2, wanted.size() / 3) + 1;
    for (const std::string& candidate : known) {
        const std::size_t distance = edit_distance(wanted, lowered(candidate));
        // Strict less-than keeps the earliest candidate on a tie, so the order of known decides
        // between equally close keys.
        if (distance < best_distance) {
            best_distance = distance;
            best = candidate;
        }
    }
    return best;
}

std::string unknown_switch_message(const std::string& key, const std::vector<std::string>& known) {
    if (key.empty()) return "a switch with an empty key is not read; see --help";
    const std::string suggestion = closest_key(key, known);
    if (suggestion.empty()) return shortened(key) + " is not a known switch; see --help";
    return shortened(key) + " is not a known switch; did you mean " + suggestion + "?";
}

double plain_number(const char* source, const std::string& key, const std::string& value, const char* unit,
                    const char* example) {
    // The empty check comes before strtod, so "R=" yields 0 instead of an error.
    if (value.empty()) return 0.0;
    const char* begin = value.c_str();
    char* end = nullptr;
    const double number = std::strtod(begin, &end);
    if (end == begin || *end != '\0')
        throw_error(source, string_printf("%s=%s: give a plain number%s%s, e.g. %s=%s", key.c_str(),
                                          shortened(value).c_str(), unit[0] ? " " : "", unit, key.c_str(), example));
    return number;
}

double whole_number(const char* source, const std::string& key, const std::string& value, const char* example) {
    if (value.empty()) return 0.0;
    const char* begin = value.c_str();
    char* end = nullptr;
    const double number = std::strtod(begin, &end);
    // strtod also reads hexadecimal, "inf" and "nan": a whole number is
    // written in decimal digits, with an optional exponent.
    const bool decimal = value.find_first_of("xXnNiI") == std::string::npos;
    if (end == begin || *end != '\0' || !decimal || !std::isfinite(number) || number != std::floor(number))
        throw_error(source, string_printf("%s=%s: give a whole number, e.g. %s=%s", key.c_str(),
                                          shortened(value).c_str(), key.c_str(), example));
    return number;
}

int plain_integer(const char* source, const std::string& key, const std::string& value, const char* example) {
    if (value.empty()) return 0;
    const char* begin = value.c_str();
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(begin, &end, 10);
    // strtol stops at a decimal point or exponent, so "2.5" and "1e3" throw here, unlike in
    // whole_number.
    if (end == begin || *end != '\0')
        throw_error(source, string_printf("%s=%s: give a whole number, e.g. %s=%s", key.c_str(),
                                          shortened(value).c_str(), key.c_str(), example));
    // Values outside the int range saturate instead of throwing.
    if (number > INT_MAX) return INT_MAX;
    if (number < INT_MIN) return INT_MIN;
    return static_cast<int>(number);
}
