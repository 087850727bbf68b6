// Batch evaluation of parameter rows, on the calling thread or on one worker
// thread per processor.
#pragma once

#include "lsq/problem.h"

// Residual row k from parameter row k.  An exception thrown by the model on
// any thread reaches the caller after every worker has been joined.
void FL2Problem_evalrows(FL2Problem* problem, double** param_rows, double** residual_rows, int rows);
void FL2Problem_evalrows_threaded(FL2Problem* problem, double** param_rows, double** residual_rows, int rows);

// The thread count a batch uses: the problem's setting, or the processor
// count (at least 1) when the setting is 0.
unsigned FL2_thread_count(const FL2Problem& problem);

struct RowJob {
    FL2Problem* problem;
    double** param_rows;
    double** residual_rows;
};

struct RowRange {
    int first;
    int end;  // exclusive
    int worker;
    RowJob* job;
    void* scratch;
};

int evalrows_worker(RowRange* range);
