// Batch evaluation of parameter rows.  The rows are cut into one contiguous
// range per processor; the calling thread evaluates the first range itself
// and one std::thread is started per further range and joined before the
// batch returns.  Each worker writes only the residual rows of its own range
// and the model leaves shared state alone, so no lock is needed, and every
// row's result is independent of the thread that computed it.
#include <system_error>
#include <thread>
#include <vector>

#include "lsq/fl2problem.h"

unsigned FL2_nthreads = 0;

int evalrows_worker(RowRange* range) {
    const RowJob* job = range->job;
    const FL2Problem* problem = job->problem;
    for (int k = range->first; k < range->end; ++k)
        problem->model(job->param_rows[k], problem->n_params, job->residual_rows[k], problem->n_residuals,
                       problem->context);
    return 0;
}

void FL2Problem_evalrows_threaded(FL2Problem* problem, double** param_rows, double** residual_rows, int rows) {
    if (FL2_nthreads == 0) {
        const unsigned processors = std::thread::hardware_concurrency();
        FL2_nthreads = processors ? processors : 1;
    }
    const int nthreads = static_cast<int>(FL2_nthreads);

    RowJob job{problem, param_rows, residual_rows};
    std::vector<std::thread> workers(nthreads);  // slot 0 unused: the calling thread is worker 0
    std::vector<RowRange> ranges(nthreads);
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
                workers[i] = std::thread(evalrows_worker, &range);
            } catch (const std::system_error&) {
                not_started[i] = 1;  // its rows are evaluated below, on this thread
            }
        }
    }

    evalrows_worker(&ranges[0]);
    for (int i = 1; i < nthreads; ++i)
        if (not_started[i]) evalrows_worker(&ranges[i]);
    for (int i = nthreads - 1; i >= 1; --i)
        if (workers[i].joinable()) workers[i].join();

    if (problem->observer)
        for (int k = 0; k < rows; ++k)
            problem->observer(problem->observer_context, problem, param_rows[k], residual_rows[k], 0);
}

void FL2Problem_evalrows(FL2Problem* problem, double** param_rows, double** residual_rows, int rows) {
    if (problem->model_rows) {
        problem->model_rows(param_rows, problem->n_params, residual_rows, problem->n_residuals, rows,
                            problem->context);
        return;
    }
    if (FL2_serial) {
        for (int k = rows - 1; k >= 0; --k) FL2Problem_eval(problem, param_rows[k], residual_rows[k]);
        return;
    }
    FL2Problem_evalrows_threaded(problem, param_rows, residual_rows, rows);
}
