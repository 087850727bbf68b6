// Closed-form two-dimensional field of the elements of a Magnet.  A uniformly
// magnetised polygon is replaced by the equivalent sheet currents on its
// edges, each with an exact expression.  Pure functions: any number of threads
// may evaluate fields of the same magnet at once.
#pragma once

#include "magnet/magnet.h"

struct BField {
    double bx;
    double by;
};

BField Magnet_field(const Magnet& magnet, Point p);
// skipped_wire: k >= 1 leaves out iron wire k-1, 0 leaves out every iron
// wire, -1 leaves out none.
BField Magnet_field_noplates(const Magnet& magnet, Point p, int skipped_wire);
// The same with the polygon blocks' terms gathered beforehand
// (PolyTerms_build of the magnet's polygons, field_kernel.h; nullptr:
// gathered here), equal to the bit.
struct PolyTerms;
BField Magnet_field_noplates_terms(const Magnet& magnet, const PolyTerms* polys, Point p, int skipped_wire);
BField PolyBlock_field(const PolyBlock& block, Point p);
// The straightforward edge-by-edge sheet-current sum, kept as the reference
// that any faster polygon kernel is checked against.
BField PolyBlock_field_reference(const PolyBlock& block, Point p);
BField RectBlock_field(const RectBlock& block, Point p);
BField IronWire_field(const IronWire& wire, Point p);
BField CopperWire_field(const CopperWire& wire, Point p);
BField CopperBlock_field(const CopperBlock& block, Point p);
