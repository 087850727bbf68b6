/*
 * Writes a one-page PostScript drawing in millimetres and places text on it. ps_page_begin writes
 * the header and page size, defines the two Latin-1 font copies, and sets the millimetre scale.
 * ps_text and ps_text_within select those copies by name, so they work only after ps_page_begin.
 * ps_page_end finishes the page. All text goes through ps_string.
 */
#include "io/ps_page.h"

#include "core/text.h"

namespace {

// Copies of the standard fonts with the Latin-1 encoding, so that the
// degree (\260) and micro (\265) signs print.
const char* const kFontSetup =
    "/latin1font { findfont dup length dict begin { 1 index /FID ne { def } { pop pop } ifelse } forall\n"
    "  /Encoding ISOLatin1Encoding def currentdict end definefont pop } bind def\n"
    "/DrawingRegular /NimbusSans-Regular latin1font\n"
    "/DrawingBold /NimbusSans-Bold latin1font\n";

// These are the Latin-1 copies defined in kFontSetup, not the base fonts.
const char* font_name(PsFont font) { return font == PsFont::bold ? "DrawingBold" : "DrawingRegular"; }

}  // namespace

void ps_page_begin(FILE* file, const std::string& title, double width_mm, double height_mm) {
    const double width_pt = width_mm * kPointsPerMm;
    const double height_pt = height_mm * kPointsPerMm;
    std::fputs("%!PS-Adobe-3.0\n", file);
    std::fprintf(file, "%%%%Title: %s\n", title.c_str());
    // %.0f rounds to whole points: A4's 210 mm is 595.28 points, written as 595.
    std::fprintf(file, "%%%%BoundingBox: 0 0 %.0f %.0f\n", width_pt, height_pt);
    std::fputs("%%Pages: 1\n%%EndComments\n", file);
    std::fprintf(file, "<< /PageSize [%.0f %.0f] >> setpagedevice\n", width_pt, height_pt);
    std::fputs(kFontSetup, file);
    std::fputs("%%Page: 1 1\n", file);
    std::fprintf(file, "%.9f %.9f scale\n", kPointsPerMm, kPointsPerMm);
    std::fputs("1 setlinejoin 1 setlinecap\n", file);
}

void ps_page_end(FILE* file) { std::fputs("showpage\n%%EOF\n", file); }

// Delimiters are escaped before the range test. For example, "a(b" becomes "(a\(b)" and byte 0xb0
// becomes "\260".
std::string ps_string(const std::string& text) {
    std::string literal = "(";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '(' || c == ')' || c == '\\') {
            literal += '\\';
            literal += c;
        } else if (byte < 0x20 || byte >= 0x7f) {
            literal += string_printf("\\%03o", byte);
        } else {
            literal += c;
        }
    }
    return literal + ")";
}

void ps_text(FILE* file, PsFont font, double size, double x, double y, double angle, double align,
             const std::string& text) {
    const std::string literal = ps_string(text);
    std::fprintf(file, "gsave /%s %.4f selectfont %.4f %.4f translate %.4f rotate\n", font_name(font), size, x, y,
                 angle);
    // The start point moves left by align times the width: a 20 mm wide text with align 0.5 starts
    // at -10.
    std::fprintf(file, "%s dup stringwidth pop %.4f mul neg 0 moveto show grestore\n", literal.c_str(), align);
}

void ps_text_within(FILE* file, PsFont font, double size, double x, double y, double width, const std::string& text) {
    if (text.empty()) return;
    const std::string literal = ps_string(text);
    std::fprintf(file, "gsave /%s %.4f selectfont %.4f %.4f translate\n", font_name(font), size, x, y);
    // The factor is width over the text's width, capped at 1, so text only shrinks. For example,
    // 40 mm of text in 30 mm scales both axes by 0.75.
    std::fprintf(file, "%.4f %s stringwidth pop div dup 1 gt { pop 1 } if dup scale\n", width, literal.c_str());
    // Centring uses the unscaled width, which the scale already applied to the coordinates shrinks
    // to match.
    std::fprintf(file, "%s dup stringwidth pop -0.5 mul 0 moveto show grestore\n", literal.c_str());
}
