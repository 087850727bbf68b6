// Multipole harmonics on circles and the goal fields.
//
// Convention: B_y + i B_x = sum_k (b_k + i a_k) (z - c)^k with z = x + i y;
// b_k normal, a_k skew, in T/m^k; on a circle of radius r the harmonics are
// B_k = b_k r^k and A_k = a_k r^k in tesla.  Normal always comes first.
#pragma once

#include "core/containers.h"
#include "magnet/field.h"
#include "magnet/field_kernel_chunk.h"
#include "magnet/magnet.h"

struct MultipoleGoal;
using MultipoleGoalFieldFn = BField (*)(const MultipoleGoal& goal, Point p);

struct MultipoleGoal {
    MultipoleGoalFieldFn field;  // MultipoleGoal_field in this program
    Point gfc;                   // centre of the goal circle
    double gfr;                  // radius of the goal circle
    Vector normal;               // b_0 .. b_(n-1)
    Vector skew;                 // a_0 .. a_(n-1)
};

// A DynArray of MultipoleGoal records; each circle owns its two Vectors.
using GoalFields = DynArray;

BField MultipoleGoal_field(const MultipoleGoal& goal, Point p);

// Fills B_k and A_k, k = 0 .. length(normal)-1, of the magnet's field on the
// circle about `centre` with radius r.  Uses the closed-form edge sums of
// Magnet_harmonics_exact when the magnet qualifies, else the sampling.
void Magnet_harmonics(const Magnet& magnet, Point centre, double r, Vector normal, Vector skew);
// The discrete Fourier analysis of the field at 360 points of the circle.
void Magnet_harmonics_sampled(const Magnet& magnet, Point centre, double r, Vector normal, Vector skew);
// The same quantity as the sampling, from sums over the block edges with no
// field point, for a magnet of polygon and rectangular blocks only (no wires,
// no copper blocks, no iron plates) whose every edge stays clear of the
// circle.  Returns 1 after filling the Vectors, 0 (Vectors untouched) when the
// magnet does not qualify.
int Magnet_harmonics_exact(const Magnet& magnet, Point centre, double r, Vector normal, Vector skew);
// The same sums (aliased orders included) for polygon blocks alone, into
// normal[k] and skew[k], k = 0 .. orders - 1, for callers that take the
// harmonics of many placements of one set of blocks (tolerance trials).
// There is no check: every edge must stay clear of the circle, or the sums
// do not converge.  `terms` is working storage, one per thread.
void PolyBlocks_harmonics_exact(const PolyBlock* blocks, uint32_t count, Point centre, double r, int orders,
                                double* normal, double* skew, field_kernel::PowerTerms* terms);

// Whether Magnet_harmonics_exact qualifies the magnet on this circle (every
// edge clear of it, no wires, copper or iron plates).
bool Magnet_harmonics_exact_applies(const Magnet& magnet, Point centre, double r);

// A row of circles of radius rho covering the goal circle.
GoalFields GoalFields_from_goal(const MultipoleGoal& goal, double rho);
// Releases every circle's Vectors, then the list.
void GoalFields_free(GoalFields* fields);

// Re-expands n coefficient pairs about the centre c + d.
void multipole_shift(const double* normal, const double* skew, int n, Point d, double* new_normal, double* new_skew);

// Owner of a GoalFields list.
class OwnedGoalFields {
public:
    explicit OwnedGoalFields(GoalFields fields) : fields_(fields) {}
    OwnedGoalFields(const OwnedGoalFields&) = delete;
    OwnedGoalFields& operator=(const OwnedGoalFields&) = delete;
    ~OwnedGoalFields() { GoalFields_free(&fields_); }
    GoalFields* get() { return &fields_; }
    const GoalFields& operator*() const { return fields_; }
    uint32_t size() const { return fields_.count; }
    const MultipoleGoal& operator[](uint32_t i) const { return dynarray_at<MultipoleGoal>(fields_, i); }

private:
    GoalFields fields_;
};
