// wedgeopt export TABLE... [switches]: a block table as files for making the
// magnet: a DXF drawing, per-block outline text files, dimensioned piece
// drawings, a volumes and masses table, or several magnets on one sheet.
#include "app/commands.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/command_outputs.h"
#include "app/design_defaults.h"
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
// outlines is accepted too, as another spelling of outline.
const char* const kFormats = "dxf, outline, pieces, volumes, sheet or all";

const char* const kUsage =
    "Usage: wedgeopt export TABLE [TABLE ...] [switches]\n"
    "\n"
    "Writes a block table as files for making the magnet.  Several tables are allowed with format=sheet,\n"
    "which draws them side by side on one page for comparison.\n";

const char* const kFiles =
    "Files by format: dxf BASE.dxf (block outlines, magnetisation arrows, goal circles and aperture, mm);\n"
    "outline BASE_<block>.txt (each block's outline as x,y lines in mm); pieces BASE_piece<k>.ps (a\n"
    "dimensioned drawing of each distinct piece); volumes BASE_volumes.csv (area, volume and mass of each\n"
    "block, and the totals); sheet BASE_sheet.ps (every TABLE on one page at one scale); all: every one.\n"
    "The goal circle and the aperture in the DXF come from the design's JSON result beside TABLE, when\n"
    "there is one.\n";

// The goal circle and the aperture from the design's JSON result beside the table, when there is one.
DxfOptions dxf_options(const std::string& table_path) {
    // Left at its defaults when no JSON result opens beside the table; one that opens but cannot
    // be read as a design result stops the run instead.
    DxfOptions options;
    // A table magnet.csv looks for magnet.json in the same folder.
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
        // Each at() throws when a key or index is missing, so a result without harmonics, centre_m
        // or radius_m ends in the error below; the one goal circle is centre x, y and radius in
        // metres.
        const nlohmann::json& harmonics = result.at("harmonics");
        options.goal_circles.push_back(DxfCircle{harmonics.at("centre_m").at(0).get<double>(),
                                                 harmonics.at("centre_m").at(1).get<double>(),
                                                 harmonics.at("radius_m").get<double>()});
        // The settings block, R and yoval are each optional; a missing one leaves its aperture
        // field at the default.
        if (result.contains("settings")) {
            const nlohmann::json& settings = result["settings"];
            if (settings.contains("R")) options.aperture_radius = settings["R"].get<double>();
            if (settings.contains("yoval")) options.aperture_half_height = settings["yoval"].get<double>();
        }
    } catch (const nlohmann::json::exception& error) {
        // Parse errors, missing keys and wrongly typed values all derive from
        // nlohmann::json::exception, so each becomes one tool error naming the file.
        throw_error(kSource, json_path + ": not a design result this tool can read (" + error.what() + ")");
    }
    return options;
}

}  // namespace

int export_main(int argc, const char* const* argv) {
    const SubcommandArgs args = read_subcommand_args(argc, argv, 1, kExport, kSource);
    if (args.help) {
        print_help(command_help(kExport, kUsage, kFiles));
        return 0;
    }
    // ASCII lowercasing: format=DXF and format=Dxf both select dxf, and the errors below quote the
    // lowered text.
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
    // Only the literal format sheet takes several tables: format=all with two tables is refused,
    // as its other outputs use one magnet.
    if (args.inputs.size() > 1 && format != "sheet")
        throw_error(kSource, "several tables are drawn only with format=sheet; give one TABLE for format=" + format);

    // 0 means no scale was given: piece drawings then use 1.0, and the sheet gets 0 and reports
    // back the scale it drew at.
    const double scale = switch_number(args, "scale", 0.0);
    if (scale < 0.0) throw_error(kSource, "scale=" + std::to_string(scale) + ": the scale must be positive");
    const VolumesOptions volumes_options{
        .length = switch_number(args, "length", 0.1),
        .density = switch_number(args, "density", 7500.0),
    };
    // The negated tests refuse NaN as well as zero and negative values; length is in m and density
    // in kg/m^3, as the summary prints them.
    if (!(volumes_options.length > 0.0) || !(volumes_options.density > 0.0))
        throw_error(kSource, "length= and density= must be positive");
    // Used only as the grouping tolerance of the piece drawings; the negated test refuses NaN too.
    const double tol = switch_number(args, "tol", 1e-6);
    if (!(tol >= 0.0)) throw_error(kSource, "tol= must not be negative");

    const std::string& first_path = args.inputs[0];
    // Without name=, a table magnet.csv gives magnet_export.dxf, magnet_export_volumes.csv and so
    // on beside it.
    const std::string base = switch_text(args, "name", path_folder(first_path) + path_stem(first_path) + "_export");
    // An empty base would name each file by its suffix alone, such as .dxf.
    if (base.empty()) throw_error(kSource, "name= is empty: give an output base such as name=ABC");
    const std::string dxf_path = base + ".dxf";
    const std::string volumes_path = base + "_volumes.csv";
    const std::string sheet_path = base + "_sheet.ps";
    // The outlines and further pieces are named only once the table is read;
    // the commit checks every staged name again before it renames any.
    std::vector<std::string> targets;
    if (dxf) targets.push_back(dxf_path);
    if (volumes) targets.push_back(volumes_path);
    if (sheet) targets.push_back(sheet_path);
    if (pieces) targets.push_back(base + "_piece1.ps");
    std::vector<std::string> inputs = args.inputs;
    // The first table's design JSON is listed among the inputs, as the DXF reads its goal circle
    // and aperture from a design result.
    inputs.push_back(design_json_path(first_path));
    // The check runs before any table is read or any output is staged.
    check_command_outputs(CommandOutputs{.command = "export", .stem = base, .targets = targets, .inputs = inputs},
                          kSource);

    std::vector<BlockTable> tables;
    // Read in argument order, so tables[i] pairs with args.inputs[i] for the sheet labels;
    // warnings go through report_inner, which by default logs them and waits for a key at a
    // terminal.
    for (const std::string& path : args.inputs) {
        tables.push_back(BlockTable_read(path.c_str()));
        for (const std::string& warning : tables.back().warnings)
            report_inner(kSource, 0, REPORT_WARNING, warning.c_str(), 1);
    }
    // Every format but sheet uses the first table's magnet alone.
    const Magnet& magnet = *tables[0].magnet;

    // Each write hands its callback a path to fill; nothing is made final until commit, after
    // every requested format is written.
    OutputSet set(base, kSource);
    print_recovered(set);
    if (dxf) {
        DxfSummary s;
        // dxf_options runs inside the callback, so the design JSON is read only when a DXF is
        // made; the line printed names the final file, not the path written.
        set.write(dxf_path, [&](const std::string& path) { s = Magnet_dxf(magnet, path, dxf_options(first_path)); });
        std::printf("DXF drawing %s: %d blocks, %d layers, %d entities (mm)\n", dxf_path.c_str(), s.blocks, s.layers,
                    s.entities);
    }
    if (outline) {
        OutlineSummary s;
        // The set is given the base, and Magnet_outlines derives one BASE_<block>.txt per block
        // from the path it gets.
        set.write(base, [&](const std::string& path) { s = Magnet_outlines(magnet, OutlineOptions{.base = path}); });
        std::printf("Outlines: %zu files %s_<block>.txt (x,y in mm)\n", s.paths.size(), base.c_str());
    }
    if (pieces) {
        PieceDrawingSummary s;
        set.write(base, [&](const std::string& path) {
            s = Magnet_piece_drawings(magnet, PieceDrawingOptions{.base = path,
                                                                  .scale = scale > 0.0 ? scale : 1.0,
                                                                  .grouping = {.tolerance = tol}});
        });
        std::printf("Piece drawings: %zu distinct pieces of %zu blocks, %s_piece1.ps ... at %s\n", s.pieces.size(),
                    s.blocks.size(), base.c_str(), scale_text(scale > 0.0 ? scale : 1.0).c_str());
    }
    if (volumes) {
        VolumesSummary s;
        set.write(volumes_path,
                  [&](const std::string& path) { s = Magnet_volumes(magnet, path, volumes_options); });
        // The summary is in SI units: area in m^2 times 1e4 gives cm^2 and volume in m^3 times 1e6
        // gives cm^3, so 2.5e-4 m^2 shows as 2.5 cm^2.
        std::printf("Volumes %s: %d blocks, area %.6g cm^2, volume %.6g cm^3, mass %.6g kg "
                    "(length %g m, density %g kg/m^3)\n",
                    volumes_path.c_str(), s.blocks, s.total_area * 1e4, s.total_volume * 1e6, s.total_mass,
                    volumes_options.length, volumes_options.density);
    }
    if (sheet) {
        std::vector<SheetMagnet> magnets;
        for (std::size_t i = 0; i < tables.size(); ++i)
            magnets.push_back(SheetMagnet{path_stem(args.inputs[i]), &*tables[i].magnet});
        SheetSummary s;
        set.write(sheet_path,
                  [&](const std::string& path) { s = Magnets_sheet(magnets, path, SheetOptions{.scale = scale}); });
        // Prints the scale the sheet reports, since scale=0 reaches it unresolved.
        std::printf("Sheet %s: %zu magnets in %d rows at %s\n", sheet_path.c_str(), magnets.size(), s.rows,
                    scale_text(s.scale).c_str());
    }
    set.commit();
    return 0;
}
