// The result files of a design, named after the block-table path.
#pragma once

#include <string>
#include <vector>

#include "core/cancel.h"
#include "core/output_set.h"
#include "magnet/harmonics.h"
#include "magnet/magnet.h"

// Time ps2pdf may take before it is stopped and the drawing stays without a PDF, s.
inline constexpr double kConverterSecondsDefault = 60.0;

// What the result files say about the magnet material besides the blocks.
struct ResultMaterial {
    double mur = 1.0;                      // relative recoil permeability, for the Opera material
    const Magnet* field_magnet = nullptr;  // the magnet whose field the midplane table samples; null: the blocks'
    std::vector<std::string> block_notes;  // drawing: a note after each polygon block's number; empty: none
    std::string notes_legend;              // drawing: what the notes mean, under the scale bar
};

// Adds the block table, drawing (and PDF), Opera command files and midplane
// table of a design, named after the block-table path `base`, to `set`; R
// sets the 2-D mesh size, magnet_length the 3-D sweep (m), converter_seconds
// the time limit of ps2pdf (s); title (may be nullptr) heads the drawing;
// make_pdf false leaves the drawing as PostScript only; material adds the
// permeability, the field of the permeable blocks and the working points;
// cancel (may be nullptr), once set, stops ps2pdf and throws Interrupted.
void write_result_files(OutputSet& set, const Magnet& final_magnet, const GoalFields* goals, const std::string& base,
                        double R, double magnet_length, double converter_seconds, const char* title = nullptr,
                        bool make_pdf = true, const ResultMaterial& material = {},
                        const CancelFlag* cancel = nullptr);
// The same files as one set of their own, replacing the earlier ones together.
void write_result_files(const Magnet& final_magnet, const GoalFields* goals, const char* base, double R,
                        double magnet_length, const char* title = nullptr, bool make_pdf = true,
                        const ResultMaterial& material = {});

// The paths of the files write_result_files writes for `base` (both midplane
// tables, only one of which is written), the PDF excepted.
std::vector<std::string> result_file_paths(const std::string& base);
// The PDF beside the drawing of `base`.
std::string result_pdf_path(const std::string& base);
// `base` without its extension: the name of the set's lock and staged files.
std::string result_stem(const std::string& base);

// Runs ps2pdf on the drawing `ps_path` to make `pdf_path` (both in one
// folder), directly (no shell) and in that folder, and waits at most
// `time_limit_seconds` for it; then it is stopped with its whole process
// group.  Returns true when it ran and ended in time with exit status 0.
// SIGINT, SIGTERM or SIGHUP while it runs ends its process group as well,
// and is then passed on to this process (by default ending it).  A cancel
// flag (may be nullptr) found set ends the group too, and throws Interrupted.
bool run_ps2pdf(const std::string& ps_path, const std::string& pdf_path, double time_limit_seconds,
                const CancelFlag* cancel = nullptr);

// Makes the PDF `pdf_target` of the drawing `ps_target` of `set` (both
// targets of the set) with run_ps2pdf.  The converter works in the set's
// private folder (mode 0700): it reads a copy of the staged drawing there and
// writes the PDF there, which is then moved to its staged place.  So a link
// that someone puts beside the targets while it runs can neither feed it
// another file nor take its output elsewhere; the staged drawing is read
// without following a link.  Returns run_ps2pdf's verdict, and false when the
// folder or the copy cannot be made; the folder is gone on every way out.
// Without ps2pdf on the PATH no folder is made.
bool convert_staged_drawing(OutputSet& set, const std::string& ps_target, const std::string& pdf_target,
                            double time_limit_seconds, const CancelFlag* cancel = nullptr);
