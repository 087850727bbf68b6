// The field at many points at once, shared among threads.  Every point's
// field is summed by one thread in the same order as Magnet_field_iron, so
// the values do not depend on the thread count.
#pragma once

#include <cstddef>

#include "core/cancel.h"
#include "magnet/iron_magnetisation.h"
#include "magnet/magnet.h"

struct FieldPointsOptions {
    unsigned threads = 0;               // 0: one per hardware thread
    const CancelFlag* cancel = nullptr;  // read between chunks of points
};

// out[i] = Magnet_field_iron(magnet, moments, points[i]) for i < count.
// The magnet and moments are only read.  Interrupted when `cancel` is set.
void Magnet_field_points(const Magnet& magnet, const IronMoments* moments, const Point* points, std::size_t count,
                         BField* out, const FieldPointsOptions& options = {});
