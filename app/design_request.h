// A design request and the one design run every door goes through: the
// command line, the rows of a sweep and the Python module.  The run checks
// the outputs, designs, writes the result set (block table, drawing, Opera
// files, midplane table, harmonics tables, JSON result) and the statistics
// row, and says the verdict, with one reference rule for all of them.
#pragma once

#include <string>
#include <vector>

#include "analysis/field_quality.h"
#include "app/cli.h"
#include "core/cancel.h"
#include "core/containers.h"
#include "core/message_sink.h"
#include "design/design_summary.h"
#include "magnet/harmonics.h"
#include "magnet/magnet.h"

struct SwitchSetting {
    std::string key;    // a design switch, e.g. "R", "quad", "p6s"
    std::string value;  // its value as text, e.g. "0.03"
};

// The request of the switches, checked by the command line's parser after a
// stricter check of each pair: the key must be a design switch and a number
// must be the whole value (the command line reads the numeric prefix, so
// "3cm" would be 3 m), an integer switch a whole number.  Warnings go to
// `warnings`.  A failed check throws WedgeoptError with the message.
CommandLine design_request_parse(const std::vector<SwitchSetting>& switches, const MessageSink& warnings);

// The goal of a parsed request: its wanted coefficients on the goal circle
// (the Vectors stay the request's).
MultipoleGoal design_request_goal(const CommandLine& request);
// The material of the request (mur, hcj, temperature and coefficients); its
// Br(T)/Br scales the ring's remanence in the design, whose block table
// keeps the remanence at 20 C.
Material design_request_material(const CommandLine& request);
// The console line of the working temperature: "Temperature: 60 C: Br 1.07 ->
// 1.01864 T (alpha_br=-0.12 %/K); hcj 1000 -> 760 kA/m (beta_hcj=-0.6 %/K)";
// empty at 20 C.
std::string design_temperature_line(const CommandLine& request);

struct DesignJob {
    unsigned threads = 0;       // threads per evaluation batch; 0: the processor count
    bool write_files = false;   // the result set and the statistics row
    std::string output_folder;  // folder of the files (made when missing); empty: the working directory
    bool pdf = false;           // convert the drawing to PDF with ps2pdf
    MessageSink sink;           // progress lines and warnings; empty: dropped
    // A run without the console appends its warnings to the folder's
    // warnings.log itself (dated as the console logs them): the request's
    // warnings from parsing first, then those of the design.  The console
    // logs its own.
    bool log_warnings = false;
    std::vector<std::string> request_warnings;
    // When given and set, the design stops at its next model evaluation and
    // throws Interrupted (no files are written).
    const CancelFlag* cancel = nullptr;
};

struct DesignOutcome {
    DesignSummary summary;
    OwnedMagnet magnet;            // the final magnet, its remanence at 20 C (the block table's)
    OwnedVector normal_harmonics;  // B_k on the goal circle, T, k = 0 dipole (harmonic_orders of them)
    OwnedVector skew_harmonics;    // A_k, T
    double area = 0.0;             // m^2
    double max_radius = 0.0;       // m
    bool round = true;             // round aperture: the quality figures below are those of the statistics row
    FieldQuality quality;          // against the wanted reference harmonic on the goal circle
    std::string verdict;           // the console's verdict line (ends in a line break)
    std::string base;              // block-table path the files are named after; empty: no files
};

// Runs the design of the request: refuses a request without a wanted field,
// checks every output before any work (when writing files), designs, writes
// the result set in place of the earlier one and appends the statistics
// row.  The reference of the units, of the quality figures and of the
// verdict is the request's (the largest requested skew component for a
// request of skew components only).  "Not converged" is the summary's
// verdict, not an error; a failed check or an unwritable file throws
// WedgeoptError.
DesignOutcome design_request_run(const CommandLine& request, const DesignJob& job);

// The verdict line of a design: the reference component and its relative
// error, and the worst other harmonic in units of 1e-4 of the reference on
// the goal circle (for an oval aperture, the error on the row of small goal
// circles the design was judged on).
std::string design_verdict_line(const CommandLine& request, const MultipoleGoal& goal, const DesignSummary& summary,
                                const double* normal, const double* skew);
