// Page-level PostScript for the workshop drawings: a page of stated size
// with one drawing unit = 1 mm on paper, Latin-1 fonts (degree and micro
// signs), and text placed by an anchor point.
#pragma once

#include <cstdio>
#include <string>

inline constexpr double kPointsPerMm = 72.0 / 25.4;
inline constexpr double kA4ShortMm = 210.0;
inline constexpr double kA4LongMm = 297.0;
// Latin-1 bytes of the signs the drawings use.
inline constexpr const char* kDegreeSign = "\xb0";
inline constexpr const char* kMicroSign = "\xb5";

// The fonts the drawings set text in.
enum class PsFont { regular, bold };

// Writes the document header of a one-page drawing `width_mm` by
// `height_mm`, the page size request, the fonts, and a scale that makes
// the user unit 1 mm on paper with the origin at the lower-left corner.
void ps_page_begin(FILE* file, const std::string& title, double width_mm, double height_mm);
// Writes the page output and the end of the document.
void ps_page_end(FILE* file);
// The text as a PostScript string literal: backslash and parentheses
// escaped, bytes outside printable ASCII as octal escapes.
std::string ps_string(const std::string& text);
// Text of height `size` (mm) with its baseline through (x, y) at `angle`
// degrees; `align` is the fraction of the text's width left of the anchor
// (0 left, 0.5 centred, 1 right).
void ps_text(FILE* file, PsFont font, double size, double x, double y, double angle, double align,
             const std::string& text);
// Text centred on (x, y) as ps_text, shrunk to `width` (mm) when wider.
void ps_text_within(FILE* file, PsFont font, double size, double x, double y, double width, const std::string& text);
