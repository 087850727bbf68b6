// Magnetisation of permeable magnet blocks: cells, the dense collocation
// matrix, GMRES, and the equivalent magnet of uniformly magnetised cells.
#include "magnet/permeable.h"

#include <cmath>
#include <memory>
#include <string>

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
// stored as (re, im) pairs.
struct System {
    uint32_t n;
    double kappa;
    std::unique_ptr<double[]> g_re, g_im;
    std::vector<double> x_re, x_im;  // room for the argument of apply, split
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

// y = A x.
void apply(System& system, const double* x, double* y) {
    const uint32_t n = system.n;
    system.x_re.resize(n);
    system.x_im.resize(n);
    for (uint32_t j = 0; j < n; ++j) {
        system.x_re[j] = x[2 * j];
        system.x_im[j] = x[2 * j + 1];
    }
    for (uint32_t i = 0; i < n; ++i) {
        double s_re;
        double s_im;
        row_product(n, &system.g_re[static_cast<std::size_t>(i) * n], &system.g_im[static_cast<std::size_t>(i) * n],
                    system.x_re.data(), system.x_im.data(), &s_re, &s_im);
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
// explicitly at every restart and at the end.
GmresOutcome gmres(System& system, const std::vector<double>& b, double tolerance, int max_products,
                   const CancelFlag* cancel, std::vector<double>* x) {
    const std::size_t dim = b.size();
    x->assign(dim, 0.0);
    const double b_norm = std::sqrt(dot(b, b));
    if (b_norm == 0.0) return {0, 0.0, true};
    std::vector<double> r = b;
    double beta = b_norm;
    int products = 0;
    std::vector<std::vector<double>> basis(kRestart + 1, std::vector<double>(dim));
    std::vector<double> h((kRestart + 1) * kRestart);
    const auto H = [&h](int row, int col) -> double& { return h[static_cast<std::size_t>(row) * kRestart + col]; };
    std::vector<double> cs(kRestart), sn(kRestart), g(kRestart + 1), y(kRestart);
    std::vector<double> w(dim);
    while (beta > tolerance * b_norm && products < max_products) {
        for (std::size_t k = 0; k < dim; ++k) basis[0][k] = r[k] / beta;
        std::fill(g.begin(), g.end(), 0.0);
        g[0] = beta;
        int used = 0;
        for (int j = 0; j < kRestart && products < max_products; ++j) {
            throw_if_cancelled(cancel, kSource);
            apply(system, basis[j].data(), w.data());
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
        apply(system, x->data(), w.data());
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
    System system{n,
                  2.0 * (mur - 1.0) / (1.0 + mur),
                  std::make_unique_for_overwrite<double[]>(std::size_t{n} * n),
                  std::make_unique_for_overwrite<double[]>(std::size_t{n} * n),
                  {},
                  {}};
    for (uint32_t i = 0; i < n; ++i) {
        throw_if_cancelled(options.cancel, kSource);
        CellSet_response_row(set, {set.cx[i], set.cy[i]}, &system.g_re[static_cast<std::size_t>(i) * n],
                             &system.g_im[static_cast<std::size_t>(i) * n]);
    }
    return Problem{std::move(cells), std::move(set), std::move(system)};
}

// The result of one solve: the cells with their magnetisation phi (pairs
// B_y, B_x) beside the elements `others`.
PermeableResult solved(const Problem& problem, const Magnet& others, const std::vector<double>& phi,
                       const GmresOutcome& outcome, int cells_per_side) {
    const uint32_t n = problem.system.n;
    Magnet equivalent = Magnet_copy(others);
    for (uint32_t c = 0; c < n; ++c) {
        PolyBlock cell{};
        cell.Bx = phi[2 * c + 1];
        cell.By = phi[2 * c];
        cell.name = nullptr;
        dynarray_init_capacity(&cell.vertices, sizeof(Point), 4);
        for (int k = 0; k < 4; ++k)
            dynarray_push(&cell.vertices, problem.set.vertices[4 * static_cast<std::size_t>(c) + k]);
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

}  // namespace

std::vector<PermeableResult> Magnet_permeable_unit_responses(const Magnet& magnet, const PermeableOptions& options) {
    check_options(options);
    // Every block with the remanence (1, 0): each cell's remanence_x is then
    // the sign of its block's outline (-1 for one read counter-clockwise).
    OwnedMagnet unit(Magnet_copy(magnet));
    for (uint32_t p = 0; p < unit->polys.count; ++p) {
        Magnet_poly(*unit, p).Bx = 1.0;
        Magnet_poly(*unit, p).By = 0.0;
    }
    for (uint32_t r = 0; r < unit->rects.count; ++r) {
        dynarray_at<RectBlock>(unit->rects, r).B_rx = 1.0;
        dynarray_at<RectBlock>(unit->rects, r).B_ry = 0.0;
    }
    Problem problem = build_problem(*unit, options);
    const uint32_t n = problem.system.n;
    const uint32_t blocks = magnet.polys.count + magnet.rects.count;
    const OwnedMagnet none;  // the responses are of the blocks alone
    std::vector<PermeableResult> responses;
    std::vector<double> b(2 * static_cast<std::size_t>(n)), phi;
    for (uint32_t block = 0; block < blocks; ++block)
        for (int axis = 0; axis < 2; ++axis) {
            // b_i = 2 B_r / (1 + mu_r) in the complex form B_y + i B_x, on the block's cells only.
            std::fill(b.begin(), b.end(), 0.0);
            for (uint32_t i = 0; i < n; ++i)
                if (problem.cells.block[i] == block)
                    b[2 * i + (axis == 0 ? 1 : 0)] = 2.0 * problem.cells.remanence_x[i] / (1.0 + options.mur);
            const GmresOutcome outcome =
                gmres(problem.system, b, options.tolerance, options.max_iterations, options.cancel, &phi);
            responses.push_back(solved(problem, *none, phi, outcome, options.cells_per_side));
        }
    return responses;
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
    const GmresOutcome outcome = gmres(problem.system, b, options.tolerance, options.max_iterations, options.cancel, &phi);
    return solved(problem, others, phi, outcome, options.cells_per_side);
}
