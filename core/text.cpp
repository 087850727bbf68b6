/*
 * Formats printf-style text into a std::string, splits text on a multi-character delimiter that a
 * quote character can shield, trims blanks, replaces every occurrence of a substring and swaps a
 * path's extension; split_text returns a TextList of strdup copies.
 */
#include "core/text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

std::string string_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list measure;
    // The measuring call consumes its va_list, so it gets a copy and the original stays fresh for
    // the second vsnprintf.
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string text;
    // A zero or negative length (empty output or a formatting error) leaves the result empty.
    if (length > 0) {
        text.resize(static_cast<std::size_t>(length));
        // The size plus one leaves room for the terminating null that vsnprintf writes.
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    }
    va_end(args);
    return text;
}

// Quote characters stay in the piece and shield delimiters: with delimiter "," the text a,"b,c"
// gives {a, "b,c"}, and "a," gives {"a", ""}.
TextList split_text(const char* delimiter, const char* text, char quote) {
    const std::string whole = text ? text : "";
    const std::size_t delimiter_length = delimiter ? std::strlen(delimiter) : 0;

    // An empty delimiter would match everywhere without advancing: the
    // whole text is then a single piece.
    std::vector<std::string> pieces;
    std::string piece;
    bool quoted = false;
    std::size_t i = 0;
    while (i < whole.size()) {
        const char c = whole[i];
        if (quote != '\0' && c == quote) {
            quoted = !quoted;
            piece += c;
            ++i;
        } else if (!quoted && delimiter_length > 0 && whole.compare(i, delimiter_length, delimiter) == 0) {
            pieces.push_back(std::move(piece));
            piece.clear();
            i += delimiter_length;
        } else {
            piece += c;
            ++i;
        }
    }
    // The last piece is always kept, so a null or empty text still yields one empty piece.
    pieces.push_back(std::move(piece));

    TextList list = textlist_new(static_cast<uint32_t>(pieces.size()));
    for (std::size_t k = 0; k < pieces.size(); ++k) list[k] = strdup(pieces[k].c_str());
    return list;
}

std::string_view trim(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r";
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

std::string replace_all(std::string_view text, std::string_view find, std::string_view replacement) {
    if (find.empty()) return std::string(text);
    std::string result;
    result.reserve(text.size());
    std::size_t start = 0;
    // Each search resumes after the previous hit, so matches never overlap: "aaa" with "aa"
    // replaced by "b" gives "ba".
    for (std::size_t hit = text.find(find); hit != std::string_view::npos; hit = text.find(find, start)) {
        result.append(text, start, hit - start);
        result.append(replacement);
        start = hit + find.size();
    }
    result.append(text, start, std::string_view::npos);
    return result;
}

std::string path_with_extension(const std::string& path, const std::string& extension) {
    // The last dot after the first character; a leading dot (".x") marks a
    // hidden file, not an extension.
    const std::size_t dot = path.rfind('.');
    // "run.json" with "csv" gives "run.csv", ".x" gives ".x.csv".
    if (dot != std::string::npos && dot > 0) return path.substr(0, dot + 1) + extension;
    return path + "." + extension;
}
