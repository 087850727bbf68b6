// Companions of the design's block table and harmonics tables, for readers
// that take a file as it is: a tidy block table (one CSV row per vertex,
// one header name per column) and a LaTeX table fragment that a document
// \input's where it wants the table.
//
//   block,name,brx_T,bry_T,vertex,x_m,y_m
//   1,Poly 1,0.61,-0.88,1,0.030,0.0
//
// block counts the magnet blocks from 1 in the order of the block table
// (rectangles, then polygons), name is the label that table gives the row
// ("Block 3", "Poly 2"; a label with a comma or a quote is quoted as CSV
// quotes), vertex counts the block's corners from 1 in the table's order
// (clockwise).  Iron and copper elements have no remanence and no polygon:
// they stay in the block table alone.
#pragma once

#include <string>

#include "io/harmonics_csv.h"
#include "magnet/magnet.h"

// The tidy block table as text, numbers in their shortest form that reads
// back exactly.
std::string BlockTable_tidy_text(const Magnet& magnet);
void BlockTable_tidy_save(const Magnet& magnet, const char* path);

// A tabular of the harmonics in units of 1e-4 of the reference harmonic
// (two decimals), needing no LaTeX package; comment lines above it name the
// radius and the reference.  A zero reference shows 0 units, as the
// harmonics tables do.
std::string Harmonics_latex_fragment_text(const HarmonicsTable& table);
void Harmonics_latex_fragment_save(const HarmonicsTable& table, const char* path);
