// Everything one design run reads besides the wanted field: the geometry,
// the loop's limits, the threads, the generator's start, where files go and
// where messages go.  Defaults are the command line's.
#pragma once

#include <cstdint>
#include <string>

#include "core/message_sink.h"
#include "halbach/design_parameters.h"

struct DesignSettings {
    HalbachGeometry geometry;
    int iterations = 25;            // iteration limit of the damped least-squares loop
    int harmonic_orders = 20;       // orders compared on every goal circle (dipole to 40-pole)
    double magnet_length = 1.23456; // m, for the 3-D command file
    unsigned threads = 0;           // threads per evaluation batch; 0: the processor count
    uint32_t random_state = 1;      // start of the fixed 15-bit generator
    std::string output_folder;      // folder of every output; empty: the working directory
    std::string stats_file = "magnet_stats.csv";  // cumulative statistics table, in the output folder
    std::string log_file = "warnings.log";        // warning log, in the output folder
    bool pdf = true;                // convert the drawing to PDF with ps2pdf (Ghostscript)
    std::string drawing_title;      // title line of the drawing; empty: none
    MessageSink sink;               // progress and warnings; empty: dropped
};

// The path of a file in the settings' output folder (the name unchanged when
// the folder is empty or the name is absolute).
std::string design_output_path(const DesignSettings& settings, const std::string& name);
