// Magnetisation of permeable magnet blocks: cells, the dense collocation
// matrix, GMRES, and the equivalent magnet of uniformly magnetised cells.
#include "magnet/permeable.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "core/error.h"
#include "magnet/field.h"
#include "magnet/permeable_kernel.h"
#include "magnet/permeable_mesh.h"

namespace {

constexpr const char* kSource = "permeable";
// The dense matrix holds 16 bytes per pair of cells: 8192 cells are 1 GiB.
constexpr uint32_t kMaxCells = 8192;
// Krylov vectors kept before GMRES restarts.
constexpr int kRestart = 30;

void check_options(const PermeableOptions& options) {
    if (!(std::isfinite(options.mur) && options.mur > 0.0))
        throw_error(kSource, "the relative permeability must be a positive number");
    if (options.cells_per_side < 1) throw_error(kSource, "cells per side must be at least 1");
    if (!(options.tolerance > 0.0)) throw_error(kSource, "the tolerance must be positive");
    if (options.max_iterations < 1) throw_error(kSource, "the iteration limit must be at least 1");
}

// The blocks of the magnet cut into cells: four clockwise vertices per cell,
// the cell's block and the remanence it starts from.
struct Cells {
    std::vector<Point> vertices;
    std::vector<uint32_t> block;
    std::vector<double> remanence_x, remanence_y;
};

void add_block(const Point* vertices, uint32_t count, double bx, double by, uint32_t block, int cells_per_side,
               Cells* cells) {
    const BlockOutline outline = block_outline(vertices, count);
    const std::size_t before = cells->vertices.size() / 4;
    if (before + mesh_cell_count(outline, cells_per_side) > kMaxCells)
        throw_error(kSource, "more than " + std::to_string(kMaxCells) + " cells: use fewer cells per side");
    mesh_block(outline, cells_per_side, &cells->vertices);
    // A counter-clockwise polygon's field is that of the clockwise one with
    // the remanence reversed, and so is its magnetisation.
    const double sign = outline.reversed ? -1.0 : 1.0;
    for (std::size_t c = before; c < cells->vertices.size() / 4; ++c) {
        cells->block.push_back(block);
        cells->remanence_x.push_back(sign * bx);
        cells->remanence_y.push_back(sign * by);
    }
}

Cells cut_into_cells(const Magnet& magnet, int cells_per_side) {
    Cells cells;
    const uint32_t polys = magnet.polys.count;
    for (uint32_t b = 0; b < polys; ++b) {
        const PolyBlock& block = Magnet_poly(magnet, b);
        add_block(PolyBlock_points(block), block.vertices.count, block.Bx, block.By, b, cells_per_side, &cells);
    }
    for (uint32_t r = 0; r < magnet.rects.count; ++r) {
        const RectBlock& rect = dynarray_at<RectBlock>(magnet.rects, r);
        const std::array<Point, 4> corners = rect_corners(rect);
        add_block(corners.data(), 4, rect.B_rx, rect.B_ry, polys + r, cells_per_side, &cells);
    }
    return cells;
}

// The system phi - kappa G conj(phi) = b, G dense and row-major (left
// uninitialised until its rows are filled), phi and b complex numbers
// stored as (re, im) pairs.  Read only once built: threads solving for
// different right-hand sides share it, each with its own Workspace.
struct System {
    uint32_t n;
    double kappa;
    std::unique_ptr<double[]> g_re, g_im;
};

// Room for the argument of a product, split into real and imaginary parts.
struct Workspace {
    std::vector<double> x_re, x_im;
};

// sum_j G_ij conj(x_j) = sum_j (g_re x_re + g_im x_im) + i (g_im x_re - g_re x_im)
// over one row, in four interleaved partial sums (a fixed order, so that the
// additions need not wait for each other and can run on vectors).
void row_product(uint32_t n, const double* __restrict g_re, const double* __restrict g_im,
                 const double* __restrict x_re, const double* __restrict x_im, double* s_re, double* s_im) {
    double part_re[4] = {0.0, 0.0, 0.0, 0.0};
    double part_im[4] = {0.0, 0.0, 0.0, 0.0};
    uint32_t j = 0;
    for (; j + 4 <= n; j += 4) {
        for (uint32_t l = 0; l < 4; ++l) {
            part_re[l] += g_re[j + l] * x_re[j + l] + g_im[j + l] * x_im[j + l];
            part_im[l] += g_im[j + l] * x_re[j + l] - g_re[j + l] * x_im[j + l];
        }
    }
    for (; j < n; ++j) {
        part_re[0] += g_re[j] * x_re[j] + g_im[j] * x_im[j];
        part_im[0] += g_im[j] * x_re[j] - g_re[j] * x_im[j];
    }
    *s_re = (part_re[0] + part_re[1]) + (part_re[2] + part_re[3]);
    *s_im = (part_im[0] + part_im[1]) + (part_im[2] + part_im[3]);
}

void split(uint32_t n, const double* x, Workspace& work) {
    work.x_re.resize(n);
    work.x_im.resize(n);
    for (uint32_t j = 0; j < n; ++j) {
        work.x_re[j] = x[2 * j];
        work.x_im[j] = x[2 * j + 1];
    }
}

// y = A x.
void apply(const System& system, Workspace& work, const double* x, double* y) {
    const uint32_t n = system.n;
    split(n, x, work);
    for (uint32_t i = 0; i < n; ++i) {
        double s_re;
        double s_im;
        row_product(n, &system.g_re[static_cast<std::size_t>(i) * n], &system.g_im[static_cast<std::size_t>(i) * n],
                    work.x_re.data(), work.x_im.data(), &s_re, &s_im);
        y[2 * i] = x[2 * i] - system.kappa * s_re;
        y[2 * i + 1] = x[2 * i + 1] - system.kappa * s_im;
    }
}

// One block moved rigidly: its cells [first, first + count) have new
// vertices, so the rows of those cells (the field at their new centroids)
// and their columns (their field at every other centroid) change; every
// other entry of G stays.  rows: count x n, the moved cells' rows whole;
// columns: n x count, G' - G in the moved cells' columns (rows of the moved
// cells unused).  Some 2 count n entries instead of n^2.
struct BlockMove {
    uint32_t first = 0, count = 0;
    std::vector<double> row_re, row_im, column_re, column_im;
};

// y = A' x, A' the matrix with the block moved: the base row product plus
// the change in the moved columns, or the moved cell's own row.
void apply_moved(const System& system, const BlockMove& move, Workspace& work, const double* x, double* y) {
    const uint32_t n = system.n;
    const uint32_t m = move.count;
    split(n, x, work);
    const double* moved_re = work.x_re.data() + move.first;
    const double* moved_im = work.x_im.data() + move.first;
    for (uint32_t i = 0; i < n; ++i) {
        double s_re;
        double s_im;
        if (i >= move.first && i < move.first + m) {
            const std::size_t row = static_cast<std::size_t>(i - move.first) * n;
            row_product(n, &move.row_re[row], &move.row_im[row], work.x_re.data(), work.x_im.data(), &s_re, &s_im);
        } else {
            row_product(n, &system.g_re[static_cast<std::size_t>(i) * n], &system.g_im[static_cast<std::size_t>(i) * n],
                        work.x_re.data(), work.x_im.data(), &s_re, &s_im);
            double c_re;
            double c_im;
            const std::size_t row = static_cast<std::size_t>(i) * m;
            row_product(m, &move.column_re[row], &move.column_im[row], moved_re, moved_im, &c_re, &c_im);
            s_re += c_re;
            s_im += c_im;
        }
        y[2 * i] = x[2 * i] - system.kappa * s_re;
        y[2 * i + 1] = x[2 * i + 1] - system.kappa * s_im;
    }
}

double dot(const std::vector<double>& a, const std::vector<double>& b) {
    double s = 0.0;
    for (std::size_t k = 0; k < a.size(); ++k) s += a[k] * b[k];
    return s;
}

struct GmresOutcome {
    int products;
    double residual;  // relative, from the last explicit residual
    bool converged;
};

// Restarted GMRES on the real 2n-dimensional system (the operator is
// linear over the reals, antilinear over the complex numbers), from x = 0,
// modified Gram-Schmidt and Givens rotations.  The residual is recomputed
// explicitly at every restart and at the end.  With `warm` the search
// starts from the x given (a nearby solution), else from x = 0; the
// tolerance is relative to |b| either way.
template <class Product>
GmresOutcome gmres(const Product& apply, const std::vector<double>& b, double tolerance, int max_products,
                   const CancelFlag* cancel, std::vector<double>* x, bool warm = false) {
    const std::size_t dim = b.size();
    const double b_norm = std::sqrt(dot(b, b));
    if (!warm || x->size() != dim || b_norm == 0.0) x->assign(dim, 0.0);
    if (b_norm == 0.0) return {0, 0.0, true};
    std::vector<double> r = b;
    double beta = b_norm;
    int products = 0;
    std::vector<double> w(dim);
    if (warm) {
        apply(x->data(), w.data());
        ++products;
        for (std::size_t k = 0; k < dim; ++k) r[k] = b[k] - w[k];
        beta = std::sqrt(dot(r, r));
    }
    std::vector<std::vector<double>> basis(kRestart + 1, std::vector<double>(dim));
    std::vector<double> h((kRestart + 1) * kRestart);
    const auto H = [&h](int row, int col) -> double& { return h[static_cast<std::size_t>(row) * kRestart + col]; };
    std::vector<double> cs(kRestart), sn(kRestart), g(kRestart + 1), y(kRestart);
    while (beta > tolerance * b_norm && products < max_products) {
        for (std::size_t k = 0; k < dim; ++k) basis[0][k] = r[k] / beta;
        std::fill(g.begin(), g.end(), 0.0);
        g[0] = beta;
        int used = 0;
        for (int j = 0; j < kRestart && products < max_products; ++j) {
            throw_if_cancelled(cancel, kSource);
            apply(basis[j].data(), w.data());
            ++products;
            for (int i = 0; i <= j; ++i) {
                H(i, j) = dot(w, basis[i]);
                for (std::size_t k = 0; k < dim; ++k) w[k] -= H(i, j) * basis[i][k];
            }
            const double w_norm = std::sqrt(dot(w, w));
            H(j + 1, j) = w_norm;
            for (int i = 0; i < j; ++i) {
                const double t = cs[i] * H(i, j) + sn[i] * H(i + 1, j);
                H(i + 1, j) = -sn[i] * H(i, j) + cs[i] * H(i + 1, j);
                H(i, j) = t;
            }
            const double rho = std::hypot(H(j, j), H(j + 1, j));
            cs[j] = H(j, j) / rho;
            sn[j] = H(j + 1, j) / rho;
            H(j, j) = rho;
            H(j + 1, j) = 0.0;
            g[j + 1] = -sn[j] * g[j];
            g[j] = cs[j] * g[j];
            used = j + 1;
            if (std::fabs(g[j + 1]) <= tolerance * b_norm || w_norm == 0.0) break;
            for (std::size_t k = 0; k < dim; ++k) basis[j + 1][k] = w[k] / w_norm;
        }
        for (int i = used - 1; i >= 0; --i) {
            double s = g[i];
            for (int l = i + 1; l < used; ++l) s -= H(i, l) * y[l];
            y[i] = s / H(i, i);
        }
        for (int i = 0; i < used; ++i)
            for (std::size_t k = 0; k < dim; ++k) (*x)[k] += y[i] * basis[i][k];
        apply(x->data(), w.data());
        ++products;
        for (std::size_t k = 0; k < dim; ++k) r[k] = b[k] - w[k];
        beta = std::sqrt(dot(r, r));
    }
    return {products, beta / b_norm, beta <= tolerance * b_norm};
}

// The magnet's elements other than blocks, as a view for their field (no
// ownership: the lists of blocks are given a count of 0).
Magnet other_elements(const Magnet& magnet) {
    Magnet others = magnet;
    others.rects.count = 0;
    others.polys.count = 0;
    return others;
}

// The cells of the magnet and the matrix of their equation at mu_r.
struct Problem {
    Cells cells;
    CellSet set;
    System system;
};

Problem build_problem(const Magnet& magnet, const PermeableOptions& options) {
    if (magnet.ironplates != 0.0) throw_error(kSource, "permeable blocks between iron plates are not modelled");
    Cells cells = cut_into_cells(magnet, options.cells_per_side);
    const uint32_t n = static_cast<uint32_t>(cells.block.size());
    CellSet set = CellSet_build(cells.vertices);
    const double mur = options.mur;
    System system{n, 2.0 * (mur - 1.0) / (1.0 + mur), std::make_unique_for_overwrite<double[]>(std::size_t{n} * n),
                  std::make_unique_for_overwrite<double[]>(std::size_t{n} * n)};
    for (uint32_t i = 0; i < n; ++i) {
        throw_if_cancelled(options.cancel, kSource);
        CellSet_response_row(set, {set.cx[i], set.cy[i]}, &system.g_re[static_cast<std::size_t>(i) * n],
                             &system.g_im[static_cast<std::size_t>(i) * n]);
    }
    return Problem{std::move(cells), std::move(set), std::move(system)};
}

// The result of one solve: the cells (four vertices each, `vertices`) with
// their magnetisation phi (pairs B_y, B_x) beside the elements `others`.
PermeableResult solved(const Problem& problem, const std::vector<Point>& vertices, const Magnet& others,
                       const std::vector<double>& phi, const GmresOutcome& outcome, int cells_per_side) {
    const uint32_t n = problem.system.n;
    Magnet equivalent = Magnet_copy(others);
    for (uint32_t c = 0; c < n; ++c) {
        PolyBlock cell{};
        cell.Bx = phi[2 * c + 1];
        cell.By = phi[2 * c];
        cell.name = nullptr;
        dynarray_init_capacity(&cell.vertices, sizeof(Point), 4);
        for (int k = 0; k < 4; ++k) dynarray_push(&cell.vertices, vertices[4 * static_cast<std::size_t>(c) + k]);
        dynarray_push(&equivalent.polys, cell);
    }
    PermeableResult result;
    result.cells_per_side = cells_per_side;
    result.magnet = OwnedMagnet(equivalent);
    result.cell_block = problem.cells.block;
    result.cells = static_cast<int>(n);
    result.iterations = outcome.products;
    result.residual = outcome.residual;
    result.stop = outcome.converged ? PermeableStop::converged : PermeableStop::iteration_limit;
    result.message = outcome.converged ? "converged" : "iteration limit reached before the tolerance";
    return result;
}

PermeableResult solved(const Problem& problem, const Magnet& others, const std::vector<double>& phi,
                       const GmresOutcome& outcome, int cells_per_side) {
    return solved(problem, problem.set.vertices, others, phi, outcome, cells_per_side);
}

// Threads for `tasks` independent solves: options.threads (0: the hardware
// threads), at most one per task.
int solve_threads(const PermeableOptions& options, std::size_t tasks) {
    const int hardware = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const int wanted = options.threads <= 0 || options.threads > hardware ? hardware : options.threads;
    return static_cast<int>(std::max<std::size_t>(1, std::min<std::size_t>(static_cast<std::size_t>(wanted), tasks)));
}

// Runs task(worker, t) for t in [0, tasks) on `threads` threads, the calling
// one included, each taking the next task; a task that throws stops its
// worker, and the first failure is rethrown once every worker has joined.
template <class Task>
void run_tasks(std::size_t tasks, int threads, const Task& task) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::exception_ptr> failures(threads);
    auto work = [&](int worker) {
        try {
            for (std::size_t t = next.fetch_add(1); t < tasks && !failed.load(); t = next.fetch_add(1))
                task(worker, t);
        } catch (...) {
            failures[worker] = std::current_exception();
            failed = true;
        }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(threads - 1);
    for (int t = 1; t < threads; ++t) helpers.emplace_back(work, t);
    work(0);
    for (std::thread& t : helpers) t.join();
    for (const std::exception_ptr& failure : failures)
        if (failure) std::rethrow_exception(failure);
}

// The right-hand side 2 B_r / (1 + mu_r) of the cells [first, first + count)
// for the remanence (bx, by) times each cell's outline sign (sign_x), in the
// complex form B_y + i B_x; other cells keep what b holds.
void set_remanence(const Cells& cells, uint32_t first, uint32_t count, double bx, double by, double mur,
                   std::vector<double>* b) {
    for (uint32_t i = first; i < first + count; ++i) {
        // remanence_x holds the outline's sign times a unit B_x.
        const double sign = cells.remanence_x[i];
        (*b)[2 * i] = 2.0 * sign * by / (1.0 + mur);
        (*b)[2 * i + 1] = 2.0 * sign * bx / (1.0 + mur);
    }
}

// The magnet with every block's remanence (1, 0): each cell's remanence_x
// is then the sign of its block's outline (-1 for one read counter-clockwise).
OwnedMagnet unit_remanence_copy(const Magnet& magnet) {
    OwnedMagnet unit(Magnet_copy(magnet));
    for (uint32_t p = 0; p < unit->polys.count; ++p) {
        Magnet_poly(*unit, p).Bx = 1.0;
        Magnet_poly(*unit, p).By = 0.0;
    }
    for (uint32_t r = 0; r < unit->rects.count; ++r) {
        dynarray_at<RectBlock>(unit->rects, r).B_rx = 1.0;
        dynarray_at<RectBlock>(unit->rects, r).B_ry = 0.0;
    }
    return unit;
}

// The range of cells of each block (cut_into_cells keeps a block's cells together).
std::vector<std::pair<uint32_t, uint32_t>> block_cell_ranges(const Cells& cells, uint32_t blocks) {
    std::vector<std::pair<uint32_t, uint32_t>> ranges(blocks, {0, 0});
    for (uint32_t i = 0; i < cells.block.size(); ++i) {
        auto& range = ranges[cells.block[i]];
        if (range.second == 0) range.first = i;
        ++range.second;
    }
    return ranges;
}

// The rows and columns of the matrix that change when the cells [first,
// first + count) take the vertices `moved` (4 count points).
BlockMove block_move(const Problem& problem, uint32_t first, uint32_t count, std::vector<Point> moved) {
    const uint32_t n = problem.system.n;
    const CellSet sub = CellSet_build(std::move(moved));
    BlockMove move;
    move.first = first;
    move.count = count;
    move.row_re.resize(static_cast<std::size_t>(count) * n);
    move.row_im.resize(static_cast<std::size_t>(count) * n);
    move.column_re.assign(static_cast<std::size_t>(n) * count, 0.0);
    move.column_im.assign(static_cast<std::size_t>(n) * count, 0.0);
    std::vector<double> own_re(count), own_im(count);
    for (uint32_t m = 0; m < count; ++m) {
        // The field at the moved centroid: of the other cells as they are, of the moved ones as moved.
        const Point p{sub.cx[m], sub.cy[m]};
        double* row_re = &move.row_re[static_cast<std::size_t>(m) * n];
        double* row_im = &move.row_im[static_cast<std::size_t>(m) * n];
        CellSet_response_row(problem.set, p, row_re, row_im);
        CellSet_response_row(sub, p, own_re.data(), own_im.data());
        std::copy(own_re.begin(), own_re.end(), row_re + first);
        std::copy(own_im.begin(), own_im.end(), row_im + first);
    }
    for (uint32_t i = 0; i < n; ++i) {
        if (i >= first && i < first + count) continue;
        CellSet_response_row(sub, {problem.set.cx[i], problem.set.cy[i]}, own_re.data(), own_im.data());
        const std::size_t base = static_cast<std::size_t>(i) * n + first;
        for (uint32_t m = 0; m < count; ++m) {
            move.column_re[static_cast<std::size_t>(i) * count + m] = own_re[m] - problem.system.g_re[base + m];
            move.column_im[static_cast<std::size_t>(i) * count + m] = own_im[m] - problem.system.g_im[base + m];
        }
    }
    return move;
}

}  // namespace

std::vector<PermeableResult> Magnet_permeable_unit_responses(const Magnet& magnet, const PermeableOptions& options) {
    check_options(options);
    const OwnedMagnet unit = unit_remanence_copy(magnet);
    const Problem problem = build_problem(*unit, options);
    const uint32_t n = problem.system.n;
    const uint32_t blocks = magnet.polys.count + magnet.rects.count;
    const auto ranges = block_cell_ranges(problem.cells, blocks);
    const OwnedMagnet none;  // the responses are of the blocks alone
    std::vector<PermeableResult> responses(2 * static_cast<std::size_t>(blocks));
    const int threads = solve_threads(options, responses.size());
    std::vector<Workspace> work(threads);
    run_tasks(responses.size(), threads, [&](int worker, std::size_t task) {
        const uint32_t block = static_cast<uint32_t>(task / 2);
        const bool along_x = task % 2 == 0;
        std::vector<double> b(2 * static_cast<std::size_t>(n), 0.0), phi;
        set_remanence(problem.cells, ranges[block].first, ranges[block].second, along_x ? 1.0 : 0.0,
                      along_x ? 0.0 : 1.0, options.mur, &b);
        const auto product = [&](const double* x, double* y) { apply(problem.system, work[worker], x, y); };
        const GmresOutcome outcome = gmres(product, b, options.tolerance, options.max_iterations, options.cancel, &phi);
        responses[task] = solved(problem, *none, phi, outcome, options.cells_per_side);
    });
    return responses;
}

void Magnet_permeable_moved(const Magnet& magnet, const std::vector<PermeableMove>& moves,
                            const PermeableOptions& options,
                            const std::function<void(std::size_t, const PermeableResult&)>& take) {
    check_options(options);
    if (magnet.ironwires.count + magnet.copperwires.count + magnet.copperblocks.count > 0)
        throw_error(kSource, "moved blocks are solved for magnets of blocks alone (no wires or conductors)");
    const uint32_t blocks = magnet.polys.count + magnet.rects.count;
    for (const PermeableMove& move : moves)
        if (move.block >= blocks) throw_error(kSource, "a moved block is not among the magnet's blocks");
    // The signs of the outlines, as unit_remanence_copy records them in remanence_x.
    const OwnedMagnet unit = unit_remanence_copy(magnet);
    const Problem problem = build_problem(*unit, options);
    const uint32_t n = problem.system.n;
    const auto ranges = block_cell_ranges(problem.cells, blocks);
    const double mur = options.mur;

    // The nominal solution: the start of every moved block's search.
    std::vector<double> nominal_b(2 * static_cast<std::size_t>(n), 0.0), nominal;
    for (uint32_t block = 0; block < blocks; ++block) {
        const bool poly = block < magnet.polys.count;
        const double bx = poly ? Magnet_poly(magnet, block).Bx
                               : dynarray_at<RectBlock>(magnet.rects, block - magnet.polys.count).B_rx;
        const double by = poly ? Magnet_poly(magnet, block).By
                               : dynarray_at<RectBlock>(magnet.rects, block - magnet.polys.count).B_ry;
        set_remanence(problem.cells, ranges[block].first, ranges[block].second, bx, by, mur, &nominal_b);
    }
    Workspace first_work;
    const auto base_product = [&](const double* x, double* y) { apply(problem.system, first_work, x, y); };
    gmres(base_product, nominal_b, options.tolerance, options.max_iterations, options.cancel, &nominal);

    const OwnedMagnet none;
    const int threads = solve_threads(options, moves.size());
    std::vector<Workspace> work(threads);
    run_tasks(moves.size(), threads, [&](int worker, std::size_t task) {
        const PermeableMove& move = moves[task];
        const auto [first, count] = ranges[move.block];
        const BlockOutline outline = block_outline(move.vertices.data(), static_cast<uint32_t>(move.vertices.size()));
        std::vector<Point> cell_vertices;
        mesh_block(outline, options.cells_per_side, &cell_vertices);
        const double sign = outline.reversed ? -1.0 : 1.0;
        if (cell_vertices.size() != 4 * static_cast<std::size_t>(count) ||
            (count > 0 && sign != problem.cells.remanence_x[first]))
            throw_error(kSource, "a moved block must keep its outline's shape and orientation");
        std::vector<Point> vertices = problem.set.vertices;
        std::copy(cell_vertices.begin(), cell_vertices.end(), vertices.begin() + 4 * static_cast<std::ptrdiff_t>(first));
        const BlockMove changed = block_move(problem, first, count, std::move(cell_vertices));
        std::vector<double> b = nominal_b, phi = nominal;
        set_remanence(problem.cells, first, count, move.bx, move.by, mur, &b);
        const auto product = [&](const double* x, double* y) { apply_moved(problem.system, changed, work[worker], x, y); };
        const GmresOutcome outcome =
            gmres(product, b, options.tolerance, options.max_iterations, options.cancel, &phi, true);
        take(task, solved(problem, vertices, *none, phi, outcome, options.cells_per_side));
    });
}

PermeableResult Magnet_permeable(const Magnet& magnet, const PermeableOptions& options) {
    check_options(options);
    if (options.mur == 1.0) {
        PermeableResult result;
        result.cells_per_side = options.cells_per_side;
        result.magnet = OwnedMagnet(Magnet_copy(magnet));
        for (uint32_t b = 0; b < magnet.polys.count; ++b) result.cell_block.push_back(b);
        result.cells = static_cast<int>(magnet.polys.count);
        result.stop = PermeableStop::unit_permeability;
        result.message = "relative permeability 1: the blocks as they are";
        return result;
    }
    Problem problem = build_problem(magnet, options);
    const uint32_t n = problem.system.n;
    const CellSet& set = problem.set;
    const Cells& cells = problem.cells;
    const double mur = options.mur;
    const double chi = mur - 1.0;

    // b_i = 2 (B_r + chi f_applied) / (1 + mu_r) in the complex form B_y + i B_x.
    const Magnet others = other_elements(magnet);
    const bool applied = others.ironwires.count + others.copperwires.count + others.copperblocks.count > 0;
    std::vector<double> b(2 * static_cast<std::size_t>(n));
    for (uint32_t i = 0; i < n; ++i) {
        double fx = cells.remanence_x[i];
        double fy = cells.remanence_y[i];
        if (applied) {
            const BField a = Magnet_field_noplates(others, {set.cx[i], set.cy[i]}, -1);
            fx += chi * a.bx;
            fy += chi * a.by;
        }
        b[2 * i] = 2.0 * fy / (1.0 + mur);
        b[2 * i + 1] = 2.0 * fx / (1.0 + mur);
    }

    std::vector<double> phi;
    Workspace work;
    const auto product = [&](const double* x, double* y) { apply(problem.system, work, x, y); };
    const GmresOutcome outcome = gmres(product, b, options.tolerance, options.max_iterations, options.cancel, &phi);
    return solved(problem, others, phi, outcome, options.cells_per_side);
}
