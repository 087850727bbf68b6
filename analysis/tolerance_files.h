// Files of a tolerance study: a tidy CSV table, a JSON record and a
// PostScript plot of the rms field errors per order.  Orders are numbered
// 1 = dipole, 2 = quadrupole, ... with the pole count and name beside them;
// harmonics in units of 1e-4 of the nominal reference harmonic.
#pragma once

#include <string>
#include <vector>

#include "analysis/tolerance.h"

// One row per order: nominal, mean, rms and 95th percentile of the changes,
// rms of |change of c_n|, and the first-order estimates, all in units.
void Tolerance_csv(const ToleranceResult& result, const char* path);
// The study's settings, the reference harmonic, the strength spread and
// every order's figures (those of the CSV, plus the nominal harmonics in T).
void Tolerance_json(const ToleranceResult& result, const char* path);
// Bar chart of the Monte Carlo rms |change of c_n| per order on a log scale,
// the first-order estimate as markers; a PostScript page (ps2pdf makes a PDF).
void Tolerance_plot_ps(const ToleranceResult& result, const char* path);
// All three: BASE_tolerance.csv, BASE_tolerance.json, BASE_tolerance.ps.
void Tolerance_files(const ToleranceResult& result, const std::string& base);

// The as-built samples beside a study named STEM (e.g. "out/magnet_tolerance"):
// sample k's block table STEM_sample_k.csv, and the index STEM_samples.csv
// with the columns sample,trial,seed,file (one row per sample, trials and
// samples counted from 1, the file named without its folder).  The block
// table's own format stays as every reader takes it: the seed and trial of
// a table are in the index and the JSON record.
std::string Tolerance_sample_path(const std::string& stem, int sample);
void Tolerance_samples_csv(const ToleranceResult& result, const std::string& stem, const char* path);
// The names the JSON record gives the samples and the index, with the
// stand-in BASE_tolerance for the study's own name.
std::string Tolerance_sample_name(int sample);
std::string Tolerance_samples_index_name();

// The CSV's column names (order, poles, name, then the figures), the name of
// an order (1 = dipole) in its name column, and one order's figures in the
// order of the columns after the name: what Python's frame of a study holds.
std::vector<std::string> Tolerance_csv_columns();
std::string Tolerance_order_name(int order);
std::vector<double> Tolerance_csv_values(const ToleranceOrder& order);
