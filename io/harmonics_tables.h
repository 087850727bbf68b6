// LaTeX and CSV tables of field harmonics, in units of 1e-4 of the
// reference harmonic.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "core/containers.h"

void Harmonics_latex(const double* normal, const double* skew, int reference_order, double radius, const char* path,
                     const char* source_name);
void Harmonics_csv(const double* normal, const double* skew, int reference_order, double radius, const char* path);
void matrix_fprint(const double* const* matrix, FILE* file, int by_columns, const char* number_format,
                   const char* separator);
