#include "io/dxf_writer.h"

#include <dl_dxf.h>

#include <strings.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/constants.h"
#include "core/error.h"
#include "core/text.h"
#include "io/export_blocks.h"

namespace {

constexpr const char* kSource = "export";
constexpr double kMmPerM = 1000.0;

constexpr const char* kMagnetisationLayer = "magnetisation";
constexpr const char* kGoalLayer = "goal_circles";
constexpr const char* kApertureLayer = "aperture";
constexpr const char* kIronWireLayer = "iron_wires";
constexpr const char* kReservedLayers[] = {"0", "Defpoints", kMagnetisationLayer, kGoalLayer, kApertureLayer,
                                           kIronWireLayer};

// AutoCAD colour index of each layer.
constexpr int kBlockColour = 7;  // white on dark, black on light backgrounds
constexpr int kMagnetisationColour = 1;  // red
constexpr int kGoalColour = 5;           // blue
constexpr int kApertureColour = 3;       // green
constexpr int kIronWireColour = 8;       // grey
constexpr int kByLayer = 256;
constexpr int kLineweightByLayer = -1;
constexpr int kLineweightDefault = -3;

// Arrow and text sizes follow the block: the shaft is half the side of the
// square of the block's area, the head as in the PostScript drawing (arms
// ending at 80 % of the shaft, 20 % of its length to each side).
constexpr double kArrowPerSide = 0.5;
constexpr double kTextPerSide = 0.09;
constexpr double kTextGap = 0.3;  // between arrow head and text, per text height

// DXF text control code for the degree sign.
constexpr const char* kDegreeSign = "%%d";

bool same_name(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

DL_Attributes on_layer(const std::string& layer) {
    return DL_Attributes(layer, kByLayer, kLineweightByLayer, "BYLAYER", 1.0);
}

class DxfFile {
public:
    explicit DxfFile(const std::string& path) : path_(path), writer_(dxf_.out(path.c_str(), DL_Codes::AC1015)) {
        if (!writer_) throw_error(kSource, "Cannot open " + path + " for writing: " + std::strerror(errno));
    }
    DL_Dxf& dxf() { return dxf_; }
    DL_WriterA& out() { return *writer_; }
    // Ends the file and checks that all of it reached the disk: the stream
    // of the DXF library reports no write errors, so the file must end with
    // the end-of-file marker.
    void finish() {
        writer_->dxfEOF();
        writer_->close();
        writer_.reset();
        FILE* file = std::fopen(path_.c_str(), "rb");
        char tail[4] = {};
        const bool complete = file && std::fseek(file, -4, SEEK_END) == 0 && std::fread(tail, 1, 4, file) == 4 &&
                              std::memcmp(tail, "EOF\n", 4) == 0;
        if (file) std::fclose(file);
        if (!complete) throw_error(kSource, "Error writing " + path_ + ": the file is incomplete");
    }

private:
    std::string path_;
    DL_Dxf dxf_;
    std::unique_ptr<DL_WriterA> writer_;
};

struct Layer {
    std::string name;
    int colour;
};

void write_header(DxfFile& f) {
    f.dxf().writeHeader(f.out());
    f.out().dxfString(9, "$INSUNITS");  // drawing units: 4 = millimetres
    f.out().dxfInt(70, 4);
    f.out().dxfString(9, "$MEASUREMENT");  // metric
    f.out().dxfInt(70, 1);
    f.out().sectionEnd();
}

// The block-record table of the model and paper space.  The DXF library's
// own table also lists a second paper space whose layout lives in its
// OBJECTS section; that section lacks the owner handles CAD programs check,
// so this file has neither and readers create their default objects.
void write_block_records(DxfFile& f) {
    DL_WriterA& w = f.out();
    w.dxfString(0, "TABLE");
    w.dxfString(2, "BLOCK_RECORD");
    w.dxfHex(5, 0x1);
    w.dxfString(100, "AcDbSymbolTable");
    w.dxfInt(70, 2);
    const struct {
        int handle;
        const char* name;
        int layout;
    } records[] = {{0x1F, "*Model_Space", 0x22}, {0x1B, "*Paper_Space", 0x1E}};
    for (const auto& r : records) {
        w.dxfString(0, "BLOCK_RECORD");
        w.dxfHex(5, r.handle);
        w.dxfString(100, "AcDbSymbolTableRecord");
        w.dxfString(100, "AcDbBlockTableRecord");
        w.dxfString(2, r.name);
        w.dxfHex(340, r.layout);
    }
    w.tableEnd();
}

void write_tables(DxfFile& f, const std::vector<Layer>& layers) {
    DL_Dxf& dxf = f.dxf();
    DL_WriterA& w = f.out();
    w.sectionTables();
    dxf.writeVPort(w);

    w.tableLinetypes(3);
    dxf.writeLinetype(w, DL_LinetypeData("BYBLOCK", "", 0, 0, 0.0));
    dxf.writeLinetype(w, DL_LinetypeData("BYLAYER", "", 0, 0, 0.0));
    dxf.writeLinetype(w, DL_LinetypeData("CONTINUOUS", "Solid line", 0, 0, 0.0));
    w.tableEnd();

    w.tableLayers(static_cast<int>(layers.size()));
    for (const Layer& layer : layers)
        dxf.writeLayer(w, DL_LayerData(layer.name, 0),
                       DL_Attributes("", layer.colour, kLineweightDefault, "CONTINUOUS", 1.0));
    w.tableEnd();

    w.tableStyle(1);
    dxf.writeStyle(w, DL_StyleData("Standard", 0, 0.0, 1.0, 0.0, 0, 2.5, "txt", ""));
    w.tableEnd();

    dxf.writeView(w);
    dxf.writeUcs(w);
    w.tableAppid(1);
    dxf.writeAppid(w, "ACAD");
    w.tableEnd();
    dxf.writeDimStyle(w, 2.5, 1.25, 0.625, 0.625, 2.5);
    write_block_records(f);
    w.sectionEnd();

    w.sectionBlocks();
    dxf.writeBlock(w, DL_BlockData("*Model_Space", 0, 0.0, 0.0, 0.0));
    dxf.writeEndBlock(w, "*Model_Space");
    dxf.writeBlock(w, DL_BlockData("*Paper_Space", 0, 0.0, 0.0, 0.0));
    dxf.writeEndBlock(w, "*Paper_Space");
    w.sectionEnd();
}

void write_circle(DxfFile& f, const std::string& layer, double cx, double cy, double r) {
    f.dxf().writeCircle(f.out(), DL_CircleData(cx * kMmPerM, cy * kMmPerM, 0.0, r * kMmPerM), on_layer(layer));
}

void write_outline(DxfFile& f, const ExportBlock& block, const std::string& layer) {
    constexpr int kClosed = 1;
    const int n = static_cast<int>(block.vertices.size());
    f.dxf().writePolyline(f.out(), DL_PolylineData(n, 0, 0, kClosed), on_layer(layer));
    for (const Point& p : block.vertices) f.dxf().writeVertex(f.out(), DL_VertexData(p.x * kMmPerM, p.y * kMmPerM));
    f.dxf().writePolylineEnd(f.out());
}

// The arrow of the remanence about the block's area centroid and the angle
// as text beside it.  Returns the number of entities written: a block
// without remanence gets the text only.
int write_magnetisation(DxfFile& f, const ExportBlock& block) {
    std::vector<Point> mm;
    for (const Point& p : block.vertices) mm.push_back(Point{p.x * kMmPerM, p.y * kMmPerM});
    const Point c = outline_centroid(mm);
    const double side = std::sqrt(outline_area(mm));
    const double arrow = kArrowPerSide * side;
    const double height = kTextPerSide * side;
    const double b = std::hypot(block.Bx, block.By);
    const double ux = b > 0.0 ? block.Bx / b : 1.0;
    const double uy = b > 0.0 ? block.By / b : 0.0;
    const DL_Attributes attributes = on_layer(kMagnetisationLayer);
    int entities = 0;
    if (b > 0.0) {
        const double vx = arrow * ux, vy = arrow * uy;
        const Point tail{c.x - vx / 2, c.y - vy / 2};
        const Point tip{c.x + vx / 2, c.y + vy / 2};
        const Point base{tail.x + 0.8 * vx, tail.y + 0.8 * vy};
        const double wx = 0.2 * vy, wy = -0.2 * vx;
        f.dxf().writeLine(f.out(), DL_LineData(tail.x, tail.y, 0, tip.x, tip.y, 0), attributes);
        f.dxf().writeLine(f.out(), DL_LineData(base.x + wx, base.y + wy, 0, tip.x, tip.y, 0), attributes);
        f.dxf().writeLine(f.out(), DL_LineData(base.x - wx, base.y - wy, 0, tip.x, tip.y, 0), attributes);
        entities += 3;
    }
    // Along the shaft, turned the readable way up, beside it on the side the
    // text's top faces, clear of the head's arms.
    double along = std::atan2(uy, ux);
    if (along > 0.5 * kPi + 1e-9 || along <= -0.5 * kPi + 1e-9) along += kPi;
    const double offset = 0.2 * arrow + (0.5 + kTextGap) * height;
    const Point at{c.x - std::sin(along) * offset, c.y + std::cos(along) * offset};
    constexpr int kCentre = 1, kMiddle = 2;
    const std::string text = string_printf("%.2f", magnetisation_angle_degrees(block.Bx, block.By)) + kDegreeSign;
    // The library takes the rotation in radians and writes degrees.
    f.dxf().writeText(f.out(), DL_TextData(at.x, at.y, 0, at.x, at.y, 0, height, 1.0, 0, kCentre, kMiddle, text,
                                           "Standard", along),
                      attributes);
    return entities + 1;
}

// The aperture: a circle, or for an oval one a closed polyline of two
// straight sides and two semicircles (vertex bulge 1 = tan(180 deg / 4),
// counter-clockwise arcs).
void write_aperture(DxfFile& f, double radius, double half_height) {
    if (!(half_height > 0.0) || half_height == radius) {
        write_circle(f, kApertureLayer, 0.0, 0.0, radius);
        return;
    }
    const double a = half_height * kMmPerM;
    const double b = (radius - half_height) * kMmPerM;
    constexpr int kClosed = 1;
    f.dxf().writePolyline(f.out(), DL_PolylineData(4, 0, 0, kClosed), on_layer(kApertureLayer));
    f.dxf().writeVertex(f.out(), DL_VertexData(b, -a, 0.0, 1.0));
    f.dxf().writeVertex(f.out(), DL_VertexData(b, a, 0.0, 0.0));
    f.dxf().writeVertex(f.out(), DL_VertexData(-b, a, 0.0, 1.0));
    f.dxf().writeVertex(f.out(), DL_VertexData(-b, -a, 0.0, 0.0));
    f.dxf().writePolylineEnd(f.out());
}

void check_options(const DxfOptions& options) {
    for (const DxfCircle& c : options.goal_circles)
        if (!(c.r > 0.0) || !std::isfinite(c.r) || !std::isfinite(c.cx) || !std::isfinite(c.cy))
            throw_error(kSource, "A goal circle needs a finite centre and a positive radius");
    if (!(options.aperture_radius >= 0.0) || !std::isfinite(options.aperture_radius))
        throw_error(kSource, "The aperture radius must be 0 (none) or a positive number of metres");
    if (!(options.aperture_half_height >= 0.0) || options.aperture_half_height > options.aperture_radius)
        throw_error(kSource, "The oval aperture's half-height must lie between 0 and the aperture radius");
}

}  // namespace

std::string dxf_layer_name(const std::string& label) {
    std::string name = label;
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || std::strchr("<>/\\\":;?*|=,`", c)) c = '_';
    // Control characters are already "_", so only spaces are left to trim.
    name = std::string(trim(name));
    if (name.empty()) return "block";
    for (const char* reserved : kReservedLayers)
        if (same_name(name, reserved)) return "block_" + name;
    return name;
}

DxfSummary Magnet_dxf(const Magnet& magnet, const std::string& path, const DxfOptions& options) {
    check_options(options);
    const std::vector<ExportBlock> blocks = export_blocks(magnet);

    // Layer names compare without regard to case in CAD programs: blocks
    // whose names differ only in case share a layer.
    std::vector<Layer> layers = {{"0", kBlockColour}};
    std::vector<std::string> block_layers;
    for (const ExportBlock& block : blocks) {
        const std::string name = dxf_layer_name(block.label);
        block_layers.push_back(name);
        bool known = false;
        for (const Layer& layer : layers) known = known || same_name(name, layer.name.c_str());
        if (!known) layers.push_back({name, kBlockColour});
    }
    if (!blocks.empty()) layers.push_back({kMagnetisationLayer, kMagnetisationColour});
    if (!options.goal_circles.empty()) layers.push_back({kGoalLayer, kGoalColour});
    if (options.aperture_radius > 0.0) layers.push_back({kApertureLayer, kApertureColour});
    if (magnet.ironwires.count > 0) layers.push_back({kIronWireLayer, kIronWireColour});

    DxfFile f(path);
    DxfSummary summary;
    summary.layers = static_cast<int>(layers.size());
    write_header(f);
    write_tables(f, layers);

    f.out().sectionEntities();
    for (size_t i = 0; i < blocks.size(); ++i) {
        write_outline(f, blocks[i], block_layers[i]);
        ++summary.blocks;
        ++summary.entities;
    }
    for (const ExportBlock& block : blocks) summary.entities += write_magnetisation(f, block);
    for (const DxfCircle& c : options.goal_circles) {
        write_circle(f, kGoalLayer, c.cx, c.cy, c.r);
        ++summary.entities;
    }
    if (options.aperture_radius > 0.0) {
        write_aperture(f, options.aperture_radius, options.aperture_half_height);
        ++summary.entities;
    }
    for (uint32_t i = 0; i < magnet.ironwires.count; ++i) {
        const IronWire& w = dynarray_at<IronWire>(magnet.ironwires, i);
        write_circle(f, kIronWireLayer, w.cx, w.cy, w.r);
        ++summary.entities;
    }
    f.out().sectionEnd();
    f.finish();
    return summary;
}
