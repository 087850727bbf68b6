/*
 * Checks how FL2Problem_evalrows turns a batch of parameter rows into residual rows. Results must
 * be bit-identical for any thread count, and threaded runs must split rows into contiguous ranges,
 * with the calling thread taking the first. Small model callbacks record through their context
 * pointer which thread ran each row and how many calls had been made. Observer callbacks record
 * the rows they saw through observer_context, which shows when and in what order each mode reports
 * rows. Further tests cover the model_rows batch hook, a single worker range, FL2Problem_eval, and
 * a model exception carried back to the caller.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lsq/dampedstep.h"
#include "lsq/evalrows.h"
#include "lsq/problem.h"
#include "lsq/random.h"
#include "lsq/svd.h"
#include "lsq_test_util.h"

namespace {

// A model with some arithmetic in it; rows are independent of the thread.
void wavy_model(const double* p, int n, double* r, int m, void*) {
    // The row's output depends only on p and the summation order inside this loop, so whichever
    // thread runs a row must give the same bits as the direct call in the test.
    for (int j = 0; j < m; ++j) {
        double sum = 0.0;
        for (int i = 0; i < n; ++i) sum += std::sin((j + 1) * p[i]) * std::exp(-0.1 * i * p[i]);
        r[j] = sum;
    }
}

// Records which thread evaluated each row; parameter 0 carries the row index.
struct ThreadLog {
    // One slot per row, sized by logging_problem before the batch runs; slots start as the default
    // id, which equals no running thread's id.
    std::vector<std::thread::id> by_row;
    // Atomic because workers increment it concurrently; the tests compare it with the row count.
    std::atomic<int> calls{0};
};

// Residual j is p[0] + j, so residuals[k][1] == k + 1 shows row k's output landed in row k.
void logging_model(const double* p, int, double* r, int m, void* context) {
    auto* log = static_cast<ThreadLog*>(context);
    const int row = static_cast<int>(p[0]);
    log->by_row[row] = std::this_thread::get_id();  // each row is written by one thread only
    log->calls.fetch_add(1);
    for (int j = 0; j < m; ++j) r[j] = p[0] + j;
}

// Parameter and residual matrices for one batch, rows by n and rows by m.
struct Batch {
    OwnedMatrix params;
    OwnedMatrix residuals;
};

// Row k gets p[0] = k, so models read their row index from the first parameter; later columns hold
// 0.25 * i and every residual starts at -1, so rows a call never touched stay recognisable.
Batch row_index_batch(int rows, int n, int m) {
    Batch b{OwnedMatrix(matrix_new(rows, n)), OwnedMatrix(matrix_new(rows, m))};
    for (int k = 0; k < rows; ++k) {
        for (int i = 0; i < n; ++i) b.params[k][i] = i == 0 ? k : 0.25 * i;
        for (int j = 0; j < m; ++j) b.residuals[k][j] = -1.0;
    }
    return b;
}

// Wires logging_model with one parameter and two residuals and resets the thread log to rows
// default ids; the log must outlive the problem because context points at it.
FL2Problem logging_problem(ThreadLog* log, int rows) {
    log->by_row.assign(rows, std::thread::id());
    FL2Problem problem{};
    problem.model = logging_model;
    problem.n_params = 1;
    problem.n_residuals = 2;
    problem.context = log;
    return problem;
}

TEST(EvalRows, BatchIsBitIdenticalForOneTwoAndSevenThreads) {
    FL2Settings settings;
    settings.serial = 0;
    // rows = 4n + 1 = 45, the batch a five-point Jacobian with residuals uses for 11 parameters,
    // and not a multiple of 2 or 7, so the ranges come out uneven.
    const int n = 11, m = 23, rows = 4 * n + 1;
    FL2Problem problem{};
    problem.model = wavy_model;
    problem.n_params = n;
    problem.n_residuals = m;

    const Eigen::MatrixXd params = random_eigen(rows, n, 5) * 3.0;
    std::vector<OwnedMatrix> results;
    // Each thread count gets a fresh copy of the same parameters and its own residual matrix, kept
    // in results in the order 1, 2, 7.
    for (unsigned threads : {1u, 2u, 7u}) {
        settings.nthreads = threads;
        OwnedMatrix p = matrix_from_eigen(params);
        OwnedMatrix r(matrix_new(rows, m));
        FL2Problem_evalrows(with_settings(problem, settings), p.get(), r.get(), rows);
        results.push_back(std::move(r));
    }
    const OwnedMatrix p = matrix_from_eigen(params);
    for (int k = 0; k < rows; ++k) {
        std::vector<double> expected(m);
        wavy_model(p[k], n, expected.data(), m, nullptr);
        // memcmp checks bit identity, not closeness: the one-thread batch must match a direct
        // model call, and the two- and seven-thread batches must match the one-thread batch.
        EXPECT_EQ(0, std::memcmp(results[0][k], expected.data(), sizeof(double) * m)) << "row " << k;
        EXPECT_EQ(0, std::memcmp(results[1][k], results[0][k], sizeof(double) * m)) << "2 threads, row " << k;
        EXPECT_EQ(0, std::memcmp(results[2][k], results[0][k], sizeof(double) * m)) << "7 threads, row " << k;
    }
}

TEST(EvalRows, SeventeenRowsOnFourThreadsSplitIntoContiguousRanges) {
    FL2Settings settings;
    settings.serial = 0;
    settings.nthreads = 4;
    ThreadLog log;
    FL2Problem problem = logging_problem(&log, 17);
    Batch b = row_index_batch(17, 1, 2);
    FL2Problem_evalrows(with_settings(problem, settings), b.params.get(), b.residuals.get(), 17);

    EXPECT_EQ(log.calls.load(), 17);
    const std::thread::id caller = std::this_thread::get_id();
    // ranges [0, 4), [4, 8), [8, 12), [12, 17); the calling thread takes the first
    const int firsts[] = {0, 4, 8, 12, 17};
    // The expected starts agree with boundaries floor(w * 17 / 4) for w = 0..4: 0, 4.25 -> 4, 8.5
    // -> 8, 12.75 -> 12, 17, so the last range gets the leftover row.
    std::set<std::thread::id> workers;
    for (int range = 0; range < 4; ++range) {
        // The thread of a range's first row owns the range; every row in it must carry that id.
        const std::thread::id owner = log.by_row[firsts[range]];
        for (int k = firsts[range]; k < firsts[range + 1]; ++k) EXPECT_EQ(log.by_row[k], owner) << "row " << k;
        if (range == 0)
            EXPECT_EQ(owner, caller);
        else
            EXPECT_NE(owner, caller);
        workers.insert(owner);
    }
    // Four distinct ids: the caller plus three other threads.
    EXPECT_EQ(workers.size(), 4u);
    // Residual 1 of row k is k + 1 from logging_model, so each output landed in its own row.
    for (int k = 0; k < 17; ++k) EXPECT_EQ(b.residuals[k][1], k + 1.0);
}

TEST(EvalRows, ThreeRowsOnEightThreadsGoToThreeSeparateWorkers) {
    FL2Settings settings;
    settings.serial = 0;
    settings.nthreads = 8;  // share 0.375: rows 0, 1, 2 fall to workers 2, 5 and 7
    ThreadLog log;
    FL2Problem problem = logging_problem(&log, 3);
    Batch b = row_index_batch(3, 1, 2);
    FL2Problem_evalrows(with_settings(problem, settings), b.params.get(), b.residuals.get(), 3);

    EXPECT_EQ(log.calls.load(), 3);
    // With boundaries floor(w * 0.375), worker 0, the caller, gets the empty range [0, 0), so no
    // row runs on the calling thread and each row has its own thread.
    const std::set<std::thread::id> owners(log.by_row.begin(), log.by_row.end());
    EXPECT_EQ(owners.size(), 3u);
    EXPECT_EQ(owners.count(std::this_thread::get_id()), 0u);
}

TEST(EvalRows, OneThreadEvaluatesEverythingOnTheCallingThread) {
    FL2Settings settings;
    settings.serial = 0;
    settings.nthreads = 1;
    ThreadLog log;
    FL2Problem problem = logging_problem(&log, 5);
    Batch b = row_index_batch(5, 1, 2);
    FL2Problem_evalrows(with_settings(problem, settings), b.params.get(), b.residuals.get(), 5);
    // With nthreads = 1 no other thread touches any row.
    for (const std::thread::id& owner : log.by_row) EXPECT_EQ(owner, std::this_thread::get_id());
}

TEST(EvalRows, ThreadCountIsTheSettingOrTheProcessorCount) {
    FL2Settings settings;
    settings.serial = 0;
    // Zero asks for the processor count; hardware_concurrency may return 0, in which case one
    // thread is expected.
    settings.nthreads = 0;
    ThreadLog log;
    FL2Problem problem = logging_problem(&log, 6);
    Batch b = row_index_batch(6, 1, 2);
    const unsigned processors = std::thread::hardware_concurrency();
    // FL2_thread_count reads the same problem-plus-settings that FL2Problem_evalrows receives.
    EXPECT_EQ(FL2_thread_count(*with_settings(problem, settings)), processors ? processors : 1u);
    FL2Problem_evalrows(with_settings(problem, settings), b.params.get(), b.residuals.get(), 6);
    EXPECT_EQ(settings.nthreads, 0u) << "the setting is never rewritten";

    // A value set is used as it stands.
    settings.nthreads = 3;
    // by_row is overwritten for all six rows, so the owner set below reflects only this second
    // batch.
    FL2Problem_evalrows(with_settings(problem, settings), b.params.get(), b.residuals.get(), 6);
    const std::set<std::thread::id> owners(log.by_row.begin(), log.by_row.end());
    EXPECT_EQ(owners.size(), 3u);
    // evaluations accumulates rows on problem itself across both batches: 6 + 6 = 12.
    EXPECT_EQ(problem.evaluations, 12);
}

// Observer bookkeeping: the order of the rows it saw and how many model
// calls had been made by the time of each observer call.
struct ObserverLog {
    // Atomic because the model may run on workers; the observer reads it to see how many model
    // calls preceded it.
    std::atomic<int> model_calls{0};
    std::vector<int> rows_seen;
    std::vector<int> calls_before;
    std::vector<int> flags;
    std::vector<bool> residual_matches;
};

void counting_model(const double* p, int, double* r, int m, void* context) {
    static_cast<ObserverLog*>(context)->model_calls.fetch_add(1);
    // Residual j is 10 p[0] + j, which recording_observer checks through r[1].
    for (int j = 0; j < m; ++j) r[j] = 10.0 * p[0] + j;
}

// observer_context arrives as an integer and is cast back to the log; each call appends one entry
// to every vector, so the vectors line up call by call.
void recording_observer(intptr_t observer_context, FL2Problem*, const double* p, const double* r, int flag) {
    auto* log = reinterpret_cast<ObserverLog*>(observer_context);
    log->rows_seen.push_back(static_cast<int>(p[0]));
    log->calls_before.push_back(log->model_calls.load());
    log->flags.push_back(flag);
    log->residual_matches.push_back(r[1] == 10.0 * p[0] + 1);
}

FL2Problem observed_problem(ObserverLog* log) {
    FL2Problem problem{};
    problem.model = counting_model;
    problem.n_params = 1;
    problem.n_residuals = 2;
    problem.context = log;
    problem.observer = recording_observer;
    problem.observer_context = reinterpret_cast<intptr_t>(log);
    return problem;
}

TEST(EvalRows, ThreadedObserverSeesRowsAscendingAfterTheWholeBatch) {
    FL2Settings settings;
    settings.serial = 0;
    settings.nthreads = 3;
    ObserverLog log;
    FL2Problem problem = observed_problem(&log);
    Batch b = row_index_batch(7, 1, 2);
    FL2Problem_evalrows(with_settings(problem, settings), b.params.get(), b.residuals.get(), 7);
    EXPECT_EQ(log.rows_seen, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    // calls_before of 7 everywhere shows no observer call happened until every row's model call
    // had finished.
    EXPECT_EQ(log.calls_before, std::vector<int>(7, 7));
    EXPECT_EQ(log.flags, std::vector<int>(7, 0));
    EXPECT_EQ(log.residual_matches, std::vector<bool>(7, true));
}

TEST(EvalRows, SerialObserverFollowsEachRowInDescendingOrder) {
    FL2Settings settings;
    settings.serial = 1;
    ObserverLog log;
    FL2Problem problem = observed_problem(&log);
    Batch b = row_index_batch(4, 1, 2);
    FL2Problem_evalrows(with_settings(problem, settings), b.params.get(), b.residuals.get(), 4);
    // Serial mode alternates model and observer row by row from the last row down, so calls_before
    // climbs 1..4 while rows_seen falls 3..0.
    EXPECT_EQ(log.rows_seen, (std::vector<int>{3, 2, 1, 0}));
    EXPECT_EQ(log.calls_before, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(log.residual_matches, std::vector<bool>(4, true));
}

TEST(EvalRows, EmptyBatchEvaluatesNothingAndCallsNoObserver) {
    FL2Settings settings;
    settings.serial = 0;
    settings.nthreads = 4;
    ObserverLog log;
    FL2Problem problem = observed_problem(&log);
    Batch b = row_index_batch(0, 1, 2);
    FL2Problem_evalrows(with_settings(problem, settings), b.params.get(), b.residuals.get(), 0);
    EXPECT_EQ(log.model_calls.load(), 0);
    EXPECT_TRUE(log.rows_seen.empty());
}

struct BatchHookLog {
    int calls = 0;
    int rows = 0;
};

// Fills every row's residuals with -p[k][0] in one call, so residuals[4][1] == -4 shows the hook,
// not the model, wrote row 4.
void batch_hook(double** p, int, double** r, int m, int rows, void* context) {
    auto* log = static_cast<BatchHookLog*>(context);
    ++log->calls;
    log->rows = rows;
    for (int k = 0; k < rows; ++k)
        for (int j = 0; j < m; ++j) r[k][j] = -p[k][0];
}

// Both fail the test if reached, proving model_rows takes over from model and observer.
void never_called_model(const double*, int, double*, int, void*) { ADD_FAILURE() << "model called"; }
void never_called_observer(intptr_t, FL2Problem*, const double*, const double*, int) {
    ADD_FAILURE() << "observer called";
}

TEST(EvalRows, BatchEvaluatorReplacesModelAndObserver) {
    FL2Settings settings;
    // Serial and threaded settings alike must route the whole batch to the hook in one call with
    // rows = 5.
    for (int serial : {0, 1}) {
        settings.serial = serial;
        BatchHookLog log;
        FL2Problem problem{};
        problem.model = never_called_model;
        problem.model_rows = batch_hook;
        problem.n_params = 1;
        problem.n_residuals = 2;
        problem.context = &log;
        problem.observer = never_called_observer;
        Batch b = row_index_batch(5, 1, 2);
        FL2Problem_evalrows(with_settings(problem, settings), b.params.get(), b.residuals.get(), 5);
        EXPECT_EQ(log.calls, 1);
        EXPECT_EQ(log.rows, 5);
        EXPECT_EQ(b.residuals[4][1], -4.0);
    }
}

TEST(EvalRows, WorkerEvaluatesItsRangeInAscendingOrder) {
    std::vector<int> order;
    struct Context {
        std::vector<int>* order;
    } context{&order};
    FL2Problem problem{};
    problem.model = [](const double* p, int, double* r, int, void* c) {
        static_cast<Context*>(c)->order->push_back(static_cast<int>(p[0]));
        r[0] = 2.0 * p[0];
    };
    problem.n_params = 1;
    problem.n_residuals = 1;
    problem.context = &context;
    Batch b = row_index_batch(6, 1, 1);
    // The test expects the range's first two fields to act as the half-open rows [2, 5), that is
    // rows 2, 3 and 4.
    RowJob job{&problem, b.params.get(), b.residuals.get()};
    RowRange range{2, 5, 1, &job, nullptr};
    // The worker returns 0 and visits its rows in ascending order; rows 1 and 5 keep the -1 from
    // row_index_batch, showing it stays inside its range.
    EXPECT_EQ(evalrows_worker(&range), 0);
    EXPECT_EQ(order, (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(b.residuals[1][0], -1.0);
    EXPECT_EQ(b.residuals[4][0], 8.0);
    EXPECT_EQ(b.residuals[5][0], -1.0);
}

TEST(FL2ProblemEval, CallsModelOnceThenObserverWithFlagZeroOnTheSameArrays) {
    struct Seen {
        int model_calls = 0;
        int observer_calls = 0;
        const double* model_p = nullptr;
        double* model_r = nullptr;
        const double* observer_p = nullptr;
        const double* observer_r = nullptr;
        int flag = -1;
        int n = 0;
    } seen;
    FL2Problem problem{};
    // Records the arrays and count the model receives so the observer call can be compared against
    // them.
    problem.model = [](const double* p, int n, double* r, int m, void* c) {
        auto* s = static_cast<Seen*>(c);
        ++s->model_calls;
        s->model_p = p;
        s->model_r = r;
        s->n = n;
        for (int j = 0; j < m; ++j) r[j] = p[0];
    };
    problem.n_params = 2;
    problem.n_residuals = 3;
    problem.context = &seen;

    // A parameter Vector longer than n_params: the count comes from the record.
    OwnedVector p = vector_from({1.5, 2.5, 99.0, 99.0});
    double r[3] = {};
    FL2Problem_eval(&problem, p.get(), r);
    EXPECT_EQ(seen.model_calls, 1);
    EXPECT_EQ(seen.n, 2);

    // Second round: with an observer set, FL2Problem_eval must call it after the model, with flag
    // 0 and the very arrays the model saw.
    problem.observer = [](intptr_t c, FL2Problem*, const double* p, const double* r, int flag) {
        auto* s = reinterpret_cast<Seen*>(c);
        ++s->observer_calls;
        s->observer_p = p;
        s->observer_r = r;
        s->flag = flag;
        EXPECT_EQ(s->model_calls, 2) << "observer before the model";
    };
    problem.observer_context = reinterpret_cast<intptr_t>(&seen);
    FL2Problem_eval(&problem, p.get(), r);
    EXPECT_EQ(seen.model_calls, 2);
    EXPECT_EQ(seen.observer_calls, 1);
    EXPECT_EQ(seen.flag, 0);
    EXPECT_EQ(seen.observer_p, seen.model_p);
    EXPECT_EQ(seen.observer_r, seen.model_r);
    // r[2] equals p[0] = 1.5, so the residuals were written into the caller's array r.
    EXPECT_EQ(r[2], 1.5);
}

}  // namespace

namespace {

// Throws on every row whose first parameter is odd, from whichever thread
// evaluates it.
void odd_rows_throw(const double* p, int, double* r, int, void*) {
    // The message carries the row value, so the catch can tell which row failed.
    if (static_cast<int>(p[0]) % 2 != 0) throw std::runtime_error("odd row " + std::to_string(static_cast<int>(p[0])));
    r[0] = p[0];
}

}  // namespace

TEST(EvalRows, ModelFailureOnAWorkerReachesTheCallerAfterTheJoin) {
    // Settings keep their default serial value and vary nthreads; each thread count must rethrow
    // the model's exception in the caller.
    for (const unsigned threads : {1u, 2u, 5u}) {
        SCOPED_TRACE(threads);
        FL2Settings settings;
        settings.nthreads = threads;
        FL2Problem problem{};
        problem.model = odd_rows_throw;
        problem.n_params = 1;
        problem.n_residuals = 1;
        // Rows 0..9 with only row 7 odd-valued: it falls in the last range.
        Batch b = row_index_batch(10, 1, 1);
        // Row k gets 2k except row 7, which gets 7; only row 7 throws, and row 6's value 12
        // becomes its residual.
        for (int k = 0; k < 10; ++k) b.params[k][0] = k == 7 ? 7 : 2 * k;
        try {
            FL2Problem_evalrows(with_settings(problem, settings), b.params.get(), b.residuals.get(), 10);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            // The model's message survives intact to the caller.
            EXPECT_STREQ(error.what(), "odd row 7");
        }
        // The rows before the failing one in its range, and all other ranges, ran.
        EXPECT_EQ(b.residuals[6][0], 12.0);
        EXPECT_EQ(problem.evaluations, 0) << "a failed batch counts nothing";
    }
}
