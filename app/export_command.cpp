// wedgeopt export TABLE... [switches]: a block table as files for making the
// magnet: a DXF drawing, per-block outline text files, dimensioned piece
// drawings, a volumes and masses table, or several magnets on one sheet.
#include "app/commands.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/report.h"
#include "app/subcommand.h"
#include "core/error.h"
#include "core/text_file.h"
#include "io/block_table_reader.h"
#include "io/dxf_writer.h"
#include "io/outline_writer.h"
#include "io/piece_drawing.h"
#include "io/sheet_drawing.h"
#include "io/volumes_writer.h"

namespace {

const char* const kSource = "export";
const char* const kFormats = "dxf, outline, pieces, volumes, sheet or all";

const char* const kHelp =
    "Usage: wedgeopt export TABLE [TABLE ...] [switches]\n"
    "\n"
    "Writes a block table as files for making the magnet.  Several tables are allowed with format=sheet,\n"
    "which draws them side by side on one page for comparison.\n"
    "\n"
    "Switches (keys are case-insensitive):\n"
    "  format=dxf     dxf      BASE.dxf: block outlines, magnetisation arrows, goal circles and aperture (mm)\n"
    "                 outline  BASE_<block>.txt: each block's outline as x,y lines in mm\n"
    "                 pieces   BASE_piece<k>.ps: a dimensioned drawing of each distinct piece\n"
    "                 volumes  BASE_volumes.csv: area, volume and mass of each block, and the totals\n"
    "                 sheet    BASE_sheet.ps: every TABLE on one page at one scale\n"
    "                 all      every one of the above\n"
    "  scale=1        drawing scale, paper per real length (2 for 2:1); default 1 for pieces, for the sheet\n"
    "                 the largest standard scale that fits\n"
    "  length=0.1     magnet length along the axis, m (volumes)\n"
    "  density=7500   magnet material density, kg/m^3 (volumes)\n"
    "  tol=1e-6       largest vertex distance, m, at which two blocks count as one piece\n"
    "  name=BASE      output base (default: the first TABLE's stem + \"_export\")\n"
    "\n"
    "The goal circle and the aperture in the DXF come from the design's JSON result beside TABLE, when\n"
    "there is one.\n";

// The goal circle and the aperture from the design's JSON result beside the table, when there is one.
DxfOptions dxf_options(const std::string& table_path) {
    DxfOptions options;
    const std::string json_path = path_folder(table_path) + path_stem(table_path) + ".json";
    std::ifstream probe(json_path);
    if (!probe) return options;
    try {
        // A design result is a few kB; a JSON text cut short fails to parse,
        // so no final line end is needed.
        const nlohmann::json result = nlohmann::json::parse(read_text_file(
            json_path, {.max_total_bytes = std::size_t{16} << 20, .max_line_bytes = std::size_t{16} << 20,
                        .require_final_line_end = false},
            kSource));
        const nlohmann::json& harmonics = result.at("harmonics");
        options.goal_circles.push_back(DxfCircle{harmonics.at("centre_m").at(0).get<double>(),
                                                 harmonics.at("centre_m").at(1).get<double>(),
                                                 harmonics.at("radius_m").get<double>()});
        if (result.contains("settings")) {
            const nlohmann::json& settings = result["settings"];
            if (settings.contains("R")) options.aperture_radius = settings["R"].get<double>();
            if (settings.contains("yoval")) options.aperture_half_height = settings["yoval"].get<double>();
        }
    } catch (const nlohmann::json::exception& error) {
        throw_error(kSource, json_path + ": not a design result this tool can read (" + error.what() + ")");
    }
    return options;
}

}  // namespace

int export_main(int argc, const char* const* argv) {
    const std::vector<std::string> known = {"format", "scale", "length", "density", "tol", "name"};
    const SubcommandArgs args = read_subcommand_args(argc, argv, 1, known, kSource);
    if (args.help) {
        print_help(kHelp);
        return 0;
    }
    std::string format = switch_text(args, "format", "dxf");
    for (char& c : format)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const bool all = format == "all";
    const bool dxf = all || format == "dxf";
    const bool outline = all || format == "outline" || format == "outlines";
    const bool pieces = all || format == "pieces";
    const bool volumes = all || format == "volumes";
    const bool sheet = all || format == "sheet";
    if (!(dxf || outline || pieces || volumes || sheet))
        throw_error(kSource, "format=" + format + ": the format is one of " + kFormats);
    if (args.inputs.empty()) throw_error(kSource, "export takes a block table: wedgeopt export TABLE [switches]");
    if (args.inputs.size() > 1 && format != "sheet")
        throw_error(kSource, "several tables are drawn only with format=sheet; give one TABLE for format=" + format);

    const double scale = switch_number(args, "scale", 0.0, "", "2", kSource);
    if (scale < 0.0) throw_error(kSource, "scale=" + std::to_string(scale) + ": the scale must be positive");
    const VolumesOptions volumes_options{
        .length = switch_number(args, "length", 0.1, "in metres", "0.1", kSource),
        .density = switch_number(args, "density", 7500.0, "in kg/m^3", "7500", kSource),
    };
    if (!(volumes_options.length > 0.0) || !(volumes_options.density > 0.0))
        throw_error(kSource, "length= and density= must be positive");
    const double tol = switch_number(args, "tol", 1e-6, "in metres", "1e-6", kSource);
    if (!(tol >= 0.0)) throw_error(kSource, "tol= must not be negative");

    const std::string& first_path = args.inputs[0];
    const std::string base = switch_text(args, "name", path_folder(first_path) + path_stem(first_path) + "_export");
    if (base.empty()) throw_error(kSource, "name= is empty: give an output base such as name=ABC");
    const std::string dxf_path = base + ".dxf";
    const std::string volumes_path = base + "_volumes.csv";
    const std::string sheet_path = base + "_sheet.ps";
    refuse_overwriting_inputs({dxf_path, volumes_path, sheet_path, base + "_piece1.ps"}, args.inputs, kSource);

    std::vector<BlockTable> tables;
    for (const std::string& path : args.inputs) {
        tables.push_back(BlockTable_read(path.c_str()));
        for (const std::string& warning : tables.back().warnings)
            report_inner(kSource, 0, REPORT_WARNING, warning.c_str(), 1);
    }
    const Magnet& magnet = *tables[0].magnet;

    if (dxf) {
        const DxfSummary s = Magnet_dxf(magnet, dxf_path, dxf_options(first_path));
        std::printf("DXF drawing %s: %d blocks, %d layers, %d entities (mm)\n", dxf_path.c_str(), s.blocks, s.layers,
                    s.entities);
    }
    if (outline) {
        const OutlineSummary s = Magnet_outlines(magnet, OutlineOptions{.base = base});
        std::printf("Outlines: %zu files %s_<block>.txt (x,y in mm)\n", s.paths.size(), base.c_str());
    }
    if (pieces) {
        const PieceDrawingSummary s = Magnet_piece_drawings(
            magnet, PieceDrawingOptions{.base = base, .scale = scale > 0.0 ? scale : 1.0, .grouping = {.tolerance = tol}});
        std::printf("Piece drawings: %zu distinct pieces of %zu blocks, %s_piece1.ps ... at %s\n", s.pieces.size(),
                    s.blocks.size(), base.c_str(), scale_text(scale > 0.0 ? scale : 1.0).c_str());
    }
    if (volumes) {
        const VolumesSummary s = Magnet_volumes(magnet, volumes_path, volumes_options);
        std::printf("Volumes %s: %d blocks, area %.6g cm^2, volume %.6g cm^3, mass %.6g kg "
                    "(length %g m, density %g kg/m^3)\n",
                    volumes_path.c_str(), s.blocks, s.total_area * 1e4, s.total_volume * 1e6, s.total_mass,
                    volumes_options.length, volumes_options.density);
    }
    if (sheet) {
        std::vector<SheetMagnet> magnets;
        for (std::size_t i = 0; i < tables.size(); ++i)
            magnets.push_back(SheetMagnet{path_stem(args.inputs[i]), &*tables[i].magnet});
        const SheetSummary s = Magnets_sheet(magnets, sheet_path, SheetOptions{.scale = scale});
        std::printf("Sheet %s: %zu magnets in %d rows at %s\n", sheet_path.c_str(), magnets.size(), s.rows,
                    scale_text(s.scale).c_str());
    }
    return 0;
}
