// Points are handed out in chunks from one atomic counter: a chunk is large
// enough that taking it costs nothing against its field sums (each point sums
// every block), and small enough that the threads finish together and the
// cancel flag is read often.  The polygons' vertex terms are gathered into
// the kernel's chunks once for all points (PolyTerms), not once per point.
#include "magnet/field_points.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "magnet/field.h"
#include "magnet/field_kernel.h"

namespace {

constexpr std::size_t kChunk = 64;  // points taken at a time
// Element-point sums below which the points are summed on the calling thread
// alone: starting a thread costs about as much as 1e5 of them (a few tens of
// microseconds), and the midplane table of a small magnet is below this.
constexpr double kThreadWork = 1e5;

// Polygon terms gathered once for all points when they take at most this
// much memory (64 bytes per vertex: a million vertices); beyond it every
// point gathers its own, as Magnet_field_iron does.
constexpr std::size_t kMaxTermBytes = std::size_t{64} << 20;

struct PointJob {
    const Magnet* magnet;
    const IronMoments* moments;
    const PolyTerms* terms;  // the magnet's polygons gathered, or nullptr
    const Point* points;
    BField* out;
    std::size_t count;
    const CancelFlag* cancel;
    std::atomic<std::size_t> next{0};
};

// Magnet_field_iron(magnet, moments, p), with the polygons' terms gathered
// beforehand when there are (no iron plates then: their images are left to
// Magnet_field_iron).  The same sums in the same order.
BField field_at(const PointJob& job, Point p) {
    if (!job.terms) return Magnet_field_iron(*job.magnet, job.moments, p);
    BField b = Magnet_field_noplates_terms(*job.magnet, job.terms, p, -1);
    if (job.moments && job.moments->orders != 0) {
        const BField extra = IronMoments_field(*job.magnet, *job.moments, p);
        b.bx += extra.bx;
        b.by += extra.by;
    }
    return b;
}

void run_chunks(PointJob* job, std::exception_ptr* failure) {
    try {
        for (;;) {
            throw_if_cancelled(job->cancel, "field");
            const std::size_t first = job->next.fetch_add(kChunk, std::memory_order_relaxed);
            if (first >= job->count) return;
            const std::size_t end = std::min(job->count, first + kChunk);
            for (std::size_t i = first; i < end; ++i) job->out[i] = field_at(*job, job->points[i]);
        }
    } catch (...) {
        *failure = std::current_exception();
        job->next.store(job->count, std::memory_order_relaxed);  // the others stop at their next chunk
    }
}

}  // namespace

void Magnet_field_points(const Magnet& magnet, const IronMoments* moments, const Point* points, std::size_t count,
                         BField* out, const FieldPointsOptions& options) {
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t chunks = (count + kChunk - 1) / kChunk;
    const double elements = static_cast<double>(magnet.polys.count) + magnet.rects.count + magnet.ironwires.count +
                            magnet.copperwires.count + magnet.copperblocks.count;
    const bool worth_threads = elements * static_cast<double>(count) >= kThreadWork;
    const unsigned wanted = options.threads > 0 ? options.threads : worth_threads ? hardware : 1;
    const unsigned threads = static_cast<unsigned>(std::min<std::size_t>(wanted, std::max<std::size_t>(chunks, 1)));
    // Gathering the terms pays when there are more points than a few.
    std::size_t vertices = 0;
    for (uint32_t b = 0; b < magnet.polys.count; ++b) vertices += Magnet_poly(magnet, b).vertices.count;
    PolyTerms terms;
    const bool gathered = magnet.ironplates == 0.0 && count >= 16 && vertices > 0 &&
                          vertices * sizeof(field_kernel::Chunk) / field_kernel::kChunk <= kMaxTermBytes;
    if (gathered) terms = PolyTerms_build(dynarray_items<PolyBlock>(magnet.polys), magnet.polys.count);
    PointJob job{&magnet, moments, gathered ? &terms : nullptr, points, out, count, options.cancel};
    std::vector<std::exception_ptr> failures(std::max(1u, threads));
    std::vector<std::thread> workers;
    for (unsigned t = 1; t < threads; ++t) {
        try {
            workers.emplace_back(run_chunks, &job, &failures[t]);
        } catch (const std::system_error&) {
            break;  // fewer threads: the chunks are shared among those running
        }
    }
    run_chunks(&job, &failures[0]);
    for (std::thread& worker : workers) worker.join();
    for (const std::exception_ptr& failure : failures)
        if (failure) std::rethrow_exception(failure);
}
