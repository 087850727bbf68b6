// Batch evaluation of parameter rows.  The rows are cut into one contiguous
// range per thread; the calling thread evaluates the first range itself and
// one std::thread is started per further range and joined before the batch
// returns.  Each worker writes only the residual rows of its own range and the
// model leaves shared state alone, so no lock is needed, and every row's
// result is independent of the thread that computed it.
//
// A model that throws (a geometry check on a bad parameter vector) stops its
// own range; the exception is kept per worker and, once every worker has
// been joined, the first one in range order is thrown on the calling thread.
#include "lsq/evalrows.h"

#include <exception>
#include <system_error>
#include <thread>
#include <vector>

unsigned FL2_thread_count(const FL2Problem& problem) {
    if (problem.settings.nthreads > 0) return problem.settings.nthreads;
    const unsigned processors = std::thread::hardware_concurrency();
    return processors ? processors : 1;
}

int evalrows_worker(RowRange* range) {
    const RowJob* job = range->job;
    const FL2Problem* problem = job->problem;
    for (int k = range->first; k < range->end; ++k) {
        throw_if_cancelled(problem->settings.cancel, "optimise");
        problem->model(job->param_rows[k], problem->n_params, job->residual_rows[k], problem->n_residuals,
                       problem->context);
    }
    return 0;
}

namespace {

// Runs a range and keeps what it throws.
void guarded_worker(RowRange* range, std::exception_ptr* failure) {
    try {
        evalrows_worker(range);
    } catch (...) {
        *failure = std::current_exception();
    }
}

}  // namespace

void FL2Problem_evalrows_threaded(FL2Problem* problem, double** param_rows, double** residual_rows, int rows) {
    const int nthreads = static_cast<int>(FL2_thread_count(*problem));

    RowJob job{problem, param_rows, residual_rows};
    std::vector<std::thread> workers(nthreads);  // slot 0 unused: the calling thread is worker 0
    std::vector<RowRange> ranges(nthreads);
    std::vector<std::exception_ptr> failures(nthreads);
    std::vector<char> not_started(nthreads, 0);

    // Filling from the last range down lets each range end where the next
    // one begins, so the ranges cover every row exactly once.
    const double share = static_cast<double>(rows) / static_cast<double>(nthreads);
    for (int i = nthreads - 1; i >= 0; --i) {
        RowRange& range = ranges[i];
        range.first = static_cast<int>(share * i);
        range.end = i < nthreads - 1 ? ranges[i + 1].first : rows;
        range.worker = i;
        range.job = &job;
        range.scratch = nullptr;
        if (i > 0) {
            try {
                workers[i] = std::thread(guarded_worker, &range, &failures[i]);
            } catch (const std::system_error&) {
                not_started[i] = 1;  // its rows are evaluated below, on this thread
            }
        }
    }

    guarded_worker(&ranges[0], &failures[0]);
    for (int i = 1; i < nthreads; ++i)
        if (not_started[i]) guarded_worker(&ranges[i], &failures[i]);
    for (int i = nthreads - 1; i >= 1; --i)
        if (workers[i].joinable()) workers[i].join();
    for (const std::exception_ptr& failure : failures)
        if (failure) std::rethrow_exception(failure);
    problem->evaluations += rows;

    if (problem->observer)
        for (int k = 0; k < rows; ++k)
            problem->observer(problem->observer_context, problem, param_rows[k], residual_rows[k], 0);
}

void FL2Problem_evalrows(FL2Problem* problem, double** param_rows, double** residual_rows, int rows) {
    if (problem->model_rows) {
        throw_if_cancelled(problem->settings.cancel, "optimise");
        problem->model_rows(param_rows, problem->n_params, residual_rows, problem->n_residuals, rows,
                            problem->context);
        problem->evaluations += rows;
        return;
    }
    if (problem->settings.serial) {
        for (int k = rows - 1; k >= 0; --k) FL2Problem_eval(problem, param_rows[k], residual_rows[k]);
        return;
    }
    FL2Problem_evalrows_threaded(problem, param_rows, residual_rows, rows);
}
