// LaTeX and CSV tables of field harmonics, in units of 1e-4 of the
// reference harmonic.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "core/containers.h"

// reference_skew: the reference harmonic is the skew one of reference_order
// (a request of skew components only).  A zero or non-finite reference
// harmonic gives 0 units rather than inf or nan.
void Harmonics_latex(const double* normal, const double* skew, int reference_order, double radius, const char* path,
                     const char* source_name, bool reference_skew = false);
void Harmonics_csv(const double* normal, const double* skew, int reference_order, double radius, const char* path,
                   bool reference_skew = false);
void matrix_fprint(const double* const* matrix, FILE* file, int by_columns, const char* number_format,
                   const char* separator);
