/*
 * Searches for the block assignment with the lowest worst magnet by annealing, descent and
 * restarts. search_assignment returns the arrival order unchanged when no slot has a choice.
 * Otherwise each restart seeds its own generator, builds a State from a random legal choice,
 * anneals with single-slot moves, and then descends from both the final state and the best state
 * the walk passed through. State caches every magnet's harmonics and worst component. trial
 * computes the change for the one or two affected magnets into delta buffers, and apply commits
 * it. apply must follow the trial with the same arguments, because it reuses the buffers and
 * magnet indices that trial left behind.
 */
#include "sorting/assignment_search.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

constexpr const char* kSource = "sort";

// A uniform draw in [0, 1) from the top 53 bits, and an index below n: both
// fixed functions of the generator's output, unlike the standard
// distributions, whose algorithms differ between libraries.
double uniform(std::mt19937_64& g) { return static_cast<double>(g() >> 11) * 0x1.0p-53; }
std::size_t below(std::mt19937_64& g, std::size_t n) { return static_cast<std::size_t>(g() % n); }

// Largest absolute value among k values; 0 when k is 0.
double worst_of(const double* h, int k) {
    double w = 0.0;
    for (int i = 0; i < k; ++i) w = std::max(w, std::fabs(h[i]));
    return w;
}

// The annealing's state: the choice with every magnet's harmonics and worst component.
class State {
public:
    // The full harmonics are computed once here. After that only deltas are applied, and the delta
    // buffers are sized K so trial never allocates.
    State(const SearchProblem& problem, SearchChoice choice) : p_(&problem), choice_(std::move(choice)) {
        search_harmonics(*p_, choice_, &h_, &w_);
        k_ = p_->components;
        delta_a_.resize(k_);
        delta_b_.resize(k_);
    }

    const SearchChoice& choice() const { return choice_; }
    double objective() const { return *std::max_element(w_.begin(), w_.end()); }
    double annealed() const { return annealed_of(w_); }

    // The move of slot s of piece q: partner j (another entry of the piece's
    // order, slot or spare) or, with j < 0, turning slot s over.  Returns the
    // annealed objective after it without making it; apply() then makes it.
    double trial(int q, int s, int j) {
        const SearchPiece& piece = p_->pieces[q];
        const std::vector<int>& order = choice_.order[q];
        const std::vector<char>& turned = choice_.turned[q];
        // Slot decomposition, e.g. positions 4, s 9: magnet 2, position 1. Order entries at index
        // slots or above are spares.
        const int m1 = s / piece.positions, i1 = s % piece.positions;
        const int slots = p_->magnets * piece.positions;
        ma_ = m1;
        mb_ = -1;
        const int t1 = turned[s];
        if (j < 0) {
            // Turning over: same block, new flag minus old flag, and only magnet m1 changes.
            difference(piece, i1, order[s], 1 - t1, order[s], t1, delta_a_.data(), false);
        } else if (j >= slots) {
            // Spare j: its block enters slot s with the slot's turned flag. Spares belong to no
            // magnet, so only m1 changes.
            difference(piece, i1, order[j], t1, order[s], t1, delta_a_.data(), false);
        } else {
            const int m2 = j / piece.positions, i2 = j % piece.positions;
            const int t2 = turned[j];
            // Swap: each slot keeps its own turned flag and receives the other's block.
            difference(piece, i1, order[j], t1, order[s], t1, delta_a_.data(), false);
            if (m2 == m1) {
                // Both slots are in the same magnet, e.g. positions 4, s 1, j 3: the second
                // difference is accumulated into delta_a and mb_ stays -1.
                difference(piece, i2, order[s], t2, order[j], t2, delta_a_.data(), true);
            } else {
                mb_ = m2;
                difference(piece, i2, order[s], t2, order[j], t2, delta_b_.data(), false);
            }
        }
        wa_ = worst_after(ma_, delta_a_.data());
        if (mb_ >= 0) wb_ = worst_after(mb_, delta_b_.data());
        // The new worst values are written into w_ only long enough to evaluate J, then restored.
        // trial leaves h_, w_ and the choice unchanged.
        const double old_a = w_[ma_], old_b = mb_ >= 0 ? w_[mb_] : 0.0;
        w_[ma_] = wa_;
        if (mb_ >= 0) w_[mb_] = wb_;
        const double after = annealed_of(w_);
        w_[ma_] = old_a;
        if (mb_ >= 0) w_[mb_] = old_b;
        return after;
    }

    // Makes the move last tried.
    void apply(int q, int s, int j) {
        std::vector<int>& order = choice_.order[q];
        std::vector<char>& turned = choice_.turned[q];
        if (j < 0) {
            turned[s] = static_cast<char>(1 - turned[s]);
        } else {
            // For a spare j this also moves the displaced block into the spare part of the order.
            std::swap(order[s], order[j]);
        }
        add(ma_, delta_a_.data());
        w_[ma_] = wa_;
        if (mb_ >= 0) {
            add(mb_, delta_b_.data());
            w_[mb_] = wb_;
        }
    }

private:
    double annealed_of(const std::vector<double>& w) const {
        double largest = 0.0, sum = 0.0;
        for (const double x : w) {
            largest = std::max(largest, x);
            sum += x;
        }
        // J = max + sum/(4M), e.g. w {2, 1}: 2 + 3/8 = 2.375. With one magnet J is 1.25 w.
        return largest + sum / (4.0 * static_cast<double>(w.size()));
    }

    const double* c(const SearchPiece& piece, int i, int j, int t) const {
        // Layout of contribution: e.g. i 1, j 2, t 1, blocks 5, K 3 gives offset ((5+2)*2+1)*3 =
        // 45.
        return piece.contribution.data() + ((static_cast<std::size_t>(i) * piece.blocks + j) * 2 + t) * k_;
    }

    // out = c(i, jn, tn) - c(i, jo, to), or out += that when `accumulate`.
    void difference(const SearchPiece& piece, int i, int jn, int tn, int jo, int to, double* out,
                    bool accumulate) const {
        const double* a = c(piece, i, jn, tn);
        const double* b = c(piece, i, jo, to);
        for (int k = 0; k < k_; ++k) out[k] = (accumulate ? out[k] : 0.0) + a[k] - b[k];
    }

    // The worst component magnet m would have with delta added; h_ is not modified.
    double worst_after(int m, const double* delta) const {
        const double* h = h_.data() + static_cast<std::size_t>(m) * k_;
        double w = 0.0;
        for (int k = 0; k < k_; ++k) w = std::max(w, std::fabs(h[k] + delta[k]));
        return w;
    }

    void add(int m, const double* delta) {
        double* h = h_.data() + static_cast<std::size_t>(m) * k_;
        for (int k = 0; k < k_; ++k) h[k] += delta[k];
    }

    const SearchProblem* p_;
    SearchChoice choice_;
    int k_ = 0;
    std::vector<double> h_, w_;
    std::vector<double> delta_a_, delta_b_;
    int ma_ = 0, mb_ = -1;
    double wa_ = 0.0, wb_ = 0.0;
};

struct Slot {
    int piece;
    int slot;
};

// Every slot of every piece that has a choice.
std::vector<Slot> free_slots(const SearchProblem& problem) {
    std::vector<Slot> slots;
    for (int q = 0; q < static_cast<int>(problem.pieces.size()); ++q) {
        const SearchPiece& piece = problem.pieces[q];
        // A single block that cannot be turned offers no move. A single turnable block still gets
        // its slots, for turning only.
        if (piece.blocks < 2 && !piece.turnable) continue;
        for (int s = 0; s < problem.magnets * piece.positions; ++s) slots.push_back({q, s});
    }
    return slots;
}

// Descent: every move of every slot, the first that lowers J made, until a
// whole pass makes none.
long descend(State& state, const SearchProblem& problem, const std::vector<Slot>& slots, const CancelFlag* cancel) {
    long moves = 0;
    bool improved = true;
    while (improved) {
        throw_if_cancelled(cancel, kSource);
        improved = false;
        for (const Slot& slot : slots) {
            const SearchPiece& piece = problem.pieces[slot.piece];
            // j runs over every order entry, slots and spares, plus -1 for a turn when allowed. j
            // equal to the slot itself would be a no-op and is skipped.
            for (int j = piece.turnable ? -1 : 0; j < piece.blocks; ++j) {
                if (j == slot.slot) continue;
                ++moves;
                const double before = state.annealed();
                // A move is kept only if it lowers J by a relative 1e-12, so rounding noise cannot
                // keep a pass alternating forever. Every trial counts toward the returned total.
                if (state.trial(slot.piece, slot.slot, j) < before * (1.0 - 1e-12)) {
                    state.apply(slot.piece, slot.slot, j);
                    improved = true;
                }
            }
        }
    }
    return moves;
}

}  // namespace

void search_harmonics(const SearchProblem& problem, const SearchChoice& choice, std::vector<double>* harmonics,
                      std::vector<double>* worst) {
    const int k = problem.components;
    harmonics->assign(static_cast<std::size_t>(problem.magnets) * k, 0.0);
    // Each magnet starts from the base harmonics, which must hold K values.
    for (int m = 0; m < problem.magnets; ++m)
        std::copy(problem.base.begin(), problem.base.end(), harmonics->begin() + static_cast<std::ptrdiff_t>(m) * k);
    for (std::size_t q = 0; q < problem.pieces.size(); ++q) {
        const SearchPiece& piece = problem.pieces[q];
        for (int s = 0; s < problem.magnets * piece.positions; ++s) {
            const int m = s / piece.positions, i = s % piece.positions;
            const double* c = piece.contribution.data() +
                              ((static_cast<std::size_t>(i) * piece.blocks + choice.order[q][s]) * 2 +
                               choice.turned[q][s]) * k;
            for (int x = 0; x < k; ++x) (*harmonics)[static_cast<std::size_t>(m) * k + x] += c[x];
        }
    }
    worst->resize(problem.magnets);
    for (int m = 0; m < problem.magnets; ++m) (*worst)[m] = worst_of(harmonics->data() + static_cast<std::size_t>(m) * k, k);
}

double search_objective(const SearchProblem& problem, const SearchChoice& choice) {
    std::vector<double> h, w;
    search_harmonics(problem, choice, &h, &w);
    return *std::max_element(w.begin(), w.end());
}

SearchChoice arrival_choice(const SearchProblem& problem) {
    SearchChoice choice;
    for (const SearchPiece& piece : problem.pieces) {
        std::vector<int> order(piece.blocks);
        std::iota(order.begin(), order.end(), 0);
        choice.order.push_back(std::move(order));
        choice.turned.emplace_back(static_cast<std::size_t>(problem.magnets) * piece.positions, 0);
    }
    return choice;
}

SearchChoice random_choice(const SearchProblem& problem, std::mt19937_64& generator) {
    SearchChoice choice = arrival_choice(problem);
    for (std::size_t q = 0; q < problem.pieces.size(); ++q) {
        std::vector<int>& order = choice.order[q];
        // Fisher-Yates with the fixed index draw.
        for (std::size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[below(generator, i)]);
        if (problem.pieces[q].turnable)
            for (char& t : choice.turned[q]) t = static_cast<char>(generator() >> 63);
    }
    return choice;
}

bool search_has_freedom(const SearchProblem& problem) { return !free_slots(problem).empty(); }

SearchResult search_assignment(const SearchProblem& problem, const SearchOptions& options) {
    SearchResult result;
    result.best = arrival_choice(problem);
    const std::vector<Slot> slots = free_slots(problem);
    // Nothing to choose: the arrival order's objective is returned and moves stays 0.
    if (slots.empty()) {
        result.objective = search_objective(problem, result.best);
        return result;
    }
    // Default count, e.g. 300 slots gives 600,000 moves; 50 slots gives 100,000, raised to
    // 200,000.
    const long moves = options.moves > 0 ? options.moves : std::max(200000L, 2000L * static_cast<long>(slots.size()));
    double best_annealed = 0.0;
    bool have_best = false;
    for (int restart = 0; restart < std::max(1, options.restarts); ++restart) {
        // The +1 keeps restart 0 from using the unmixed product, and each restart gets its own
        // sequence for a given seed.
        std::mt19937_64 generator(options.seed * 0x9E3779B97F4A7C15ull + static_cast<std::uint64_t>(restart) + 1);
        State state(problem, random_choice(problem, generator));
        // The floor keeps temperatures positive when the start is already perfect, so the exponent
        // below never divides by zero.
        const double j0 = std::max(state.annealed(), 1e-300);
        const double t0 = 0.1 * j0, t_end = 1e-4 * j0;
        // The cooling factor satisfies t0 * cooling^moves = t_end, a ratio of 1e-3. For 200,000
        // moves it is about 0.9999655.
        const double cooling = std::pow(t_end / t0, 1.0 / static_cast<double>(moves));
        double temperature = t0;
        // The best state the walk passes through (by max_m w_m), kept for the descent.
        SearchChoice walk_best = state.choice();
        double walk_best_objective = state.objective();
        for (long move = 0; move < moves; ++move, temperature *= cooling) {
            // Cancellation is checked once every 65,536 moves to keep the loop cheap.
            if ((move & 0xFFFF) == 0) throw_if_cancelled(options.cancel, kSource);
            const Slot& slot = slots[below(generator, slots.size())];
            const SearchPiece& piece = problem.pieces[slot.piece];
            int j = -1;
            // A non-turnable piece always swaps, a turnable piece with one block always turns, and
            // otherwise a coin chooses. The partner is drawn from blocks - 1 values and shifted
            // past the slot itself, e.g. blocks 5, slot 2: draws 2 and 3 become 3 and 4.
            if (!piece.turnable || (piece.blocks > 1 && (generator() >> 63))) {
                j = static_cast<int>(below(generator, static_cast<std::size_t>(piece.blocks) - 1));
                if (j >= slot.slot) ++j;
            }
            const double before = state.annealed();
            const double after = state.trial(slot.piece, slot.slot, j);
            const double draw = uniform(generator);
            // Metropolis rule: a worse move is taken with probability exp(-(after - before)/T).
            if (after <= before || draw < std::exp((before - after) / temperature)) {
                state.apply(slot.piece, slot.slot, j);
                // The walk's best is judged by max_m w_m and only updated after a move that
                // lowered J.
                if (after < before && state.objective() < walk_best_objective) {
                    walk_best_objective = state.objective();
                    walk_best = state.choice();
                }
            }
        }
        result.moves += moves + descend(state, problem, slots, options.cancel);
        State from_best(problem, std::move(walk_best));
        result.moves += descend(from_best, problem, slots, options.cancel);
        // The walk's best replaces the final state only if its objective is strictly lower.
        if (from_best.objective() < state.objective()) state = std::move(from_best);
        const double objective = state.objective(), annealed = state.annealed();
        // Ties on the worst magnet are broken by the lower J.
        if (!have_best || objective < result.objective ||
            (objective == result.objective && annealed < best_annealed)) {
            result.best = state.choice();
            result.objective = objective;
            best_annealed = annealed;
            have_best = true;
        }
    }
    return result;
}
