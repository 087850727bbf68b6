// A design request given as switch/value pairs (keyword arguments of the
// Python module, the cells of a sweep grid) and one design run with the
// command line's result files, statistics row and harmonics tables, but
// without the console: messages go to a sink and nothing waits for a key.
#pragma once

#include <string>
#include <vector>

#include "analysis/field_quality.h"
#include "app/cli.h"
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

struct DesignJob {
    unsigned threads = 0;       // threads per evaluation batch; 0: the processor count
    bool write_files = false;   // result files, harmonics tables and the statistics row
    std::string output_folder;  // folder of the files (made when missing); empty: the working directory
    bool pdf = false;           // convert the drawing to PDF with ps2pdf
    MessageSink sink;           // progress lines and warnings; empty: dropped
};

struct DesignOutcome {
    DesignSummary summary;
    OwnedMagnet magnet;            // the final magnet
    OwnedVector normal_harmonics;  // B_k on the goal circle, T, k = 0 dipole (harmonic_orders of them)
    OwnedVector skew_harmonics;    // A_k, T
    double area = 0.0;             // m^2
    double max_radius = 0.0;       // m
    bool round = true;             // round aperture: the quality figures below are those of the statistics row
    FieldQuality quality;          // against the wanted field on the goal circle
    std::string base;              // block-table path the files are named after; empty: no files
};

// Runs the design of the request.  "Not converged" is the summary's verdict,
// not an error; a failed check or an unwritable file throws WedgeoptError.
DesignOutcome design_request_run(const CommandLine& request, const DesignJob& job);
