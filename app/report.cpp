#include "app/report.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "core/containers.h"
#include "core/error.h"
#include "core/locked_append.h"

ReportOutputHook report_output = report_console;
ReportClockHook report_clock = clock_choose;
int report_log_warnings = 1;
std::string report_log_file = "warnings.log";

namespace {

const char* const kSource = "report";

DynArray report_stack{};
double report_start_time = 0.0;
bool report_initialised = false;

ReportRecord* stack_top() {
    return &dynarray_at<ReportRecord>(report_stack, report_stack.count - 1);
}

void release_message(ReportRecord* record) {
    if (record->owns_message && record->message) std::free(record->message);
    record->message = nullptr;
    record->owns_message = 0;
}

void report_stack_create() {
    if (report_initialised) return;
    uint32_t capacity = dynarray_default_capacity;
    if (capacity == 0) capacity = 1;
    dynarray_init_capacity(&report_stack, sizeof(ReportRecord), capacity);
    const ReportRecord empty{};
    dynarray_append(&report_stack, &empty);
    report_start_time = report_clock();
    report_initialised = true;
}

ReportRecord make_record(const char* file, int line, ReportType type, const char* message, int copy) {
    ReportRecord record{};
    record.type = type;
    record.file = file;
    record.line = line;
    record.thread = platform_thread_id();
    if (copy && message) {
        record.message = strdup(message);
        record.owns_message = 1;
    } else {
        record.message = const_cast<char*>(message);
        record.owns_message = 0;
    }
    record.time = report_clock();
    return record;
}

// Types 1, 2 and 5: the record replaces the current slot.
ReportRecord* overwrite_current(const ReportRecord& record) {
    ReportRecord* slot = stack_top();
    release_message(slot);
    *slot = record;
    return slot;
}

int show(ReportRecord* record) {
    if (report_output) report_output(record);
    return record->answer;
}

// Worker threads run the model and may raise the same fatal report at the
// same moment.  The first one shows its message and ends the program; the
// others wait here until the process is gone, so the current slot is never
// released twice and the message shows once.  (Under a test hook that throws
// instead of ending, the lock is given back as the exception leaves.)
std::mutex fatal_mutex;

// A fatal report may come from a worker thread while others still run the
// model: end the process at once, without running static destructors under
// their feet.  Every open stream is flushed first.
[[noreturn]] void end_program() {
    std::fflush(nullptr);
    std::_Exit(1);
}

}  // namespace

int report_inner(const char* file, int line, ReportType type, const char* message, int copy) {
    report_stack_create();

    if (type == REPORT_SECTION_END) {
        if (report_stack.count < 2) report_fatal(kSource, __LINE__, "Trying to pop empty stack in report_inner", 0);
        ReportRecord* top = stack_top();
        release_message(top);
        dynarray_remove(&report_stack, report_stack.count - 1);
        // The section's begin record shows again as its end.
        ReportRecord* begin = stack_top();
        begin->type = REPORT_SECTION_END;
        show(begin);
        begin = stack_top();
        release_message(begin);
        *begin = ReportRecord{};
        return 0;
    }

    if (type != REPORT_INFO && type != REPORT_SECTION_BEGIN && type != REPORT_FATAL && type != REPORT_WARNING &&
        type != REPORT_QUESTION) {
        report_fatal(kSource, __LINE__, "Unknown ReportType in report_inner", 0);
    }

    std::unique_lock<std::mutex> fatal_lock(fatal_mutex, std::defer_lock);
    if (type == REPORT_FATAL) fatal_lock.lock();
    const ReportRecord record = make_record(file, line, type, message, copy);
    int answer;
    if (type == REPORT_WARNING || type == REPORT_QUESTION) {
        const uint32_t index = dynarray_append(&report_stack, &record);
        answer = show(&dynarray_at<ReportRecord>(report_stack, index));
        ReportRecord* pushed = &dynarray_at<ReportRecord>(report_stack, index);
        release_message(pushed);
        dynarray_remove(&report_stack, index);
        return answer;
    }

    answer = show(overwrite_current(record));
    if (type == REPORT_SECTION_BEGIN) {
        const ReportRecord empty{};
        dynarray_append(&report_stack, &empty);
    }
    if (type == REPORT_FATAL) end_program();
    return answer;
}

void report_fatal(const char* file, int line, const char* message, int copy) {
    report_stack_create();
    const std::lock_guard<std::mutex> fatal_lock(fatal_mutex);
    show(overwrite_current(make_record(file, line, REPORT_FATAL, message, copy)));
    end_program();
}

int report_info(const char* file, int line, const char* message, int copy) {
    report_stack_create();
    ReportRecord* slot = overwrite_current(make_record(file, line, REPORT_INFO, message, copy));
    if (!report_output) return 0;
    report_output(slot);
    return slot->answer;
}

namespace {

void append_warning_log(const char* message) {
    char date[100];
    char time[100];
    platform_local_date_time(date, sizeof date, time, sizeof time);
    const std::string line = std::string(date) + " " + time + " " + (message ? message : "") + "\n";
    try {
        append_locked(report_log_file, "", line, kSource);
    } catch (const WedgeoptError&) {
        // An unwritable log must not stop the design (nor a FIFO in its
        // place hang it: the append never waits on one).
    }
}

// Standard input is a terminal: someone may be there to press a key.  A
// scripted run (a pipe, a file, /dev/null) neither waits for a key nor
// pauses after a fatal report; the texts are the same.
bool interactive() { return ::isatty(STDIN_FILENO) == 1; }

// Waits for one character; end of input (or a closed stdin) continues.
void wait_for_key() {
    std::fflush(stdout);
    if (interactive()) (void)std::getchar();
}

}  // namespace

void report_console(ReportRecord* record) {
    switch (record->type) {
        case REPORT_FATAL:
            std::printf("\n[FATAL ERROR] %s\n", record->message ? record->message : "");
            std::fflush(stdout);
            if (interactive()) platform_sleep_ms(2500);
            return;
        case REPORT_WARNING:
            if (report_log_warnings) append_warning_log(record->message);
            std::printf("\n[WARNING] %s\nPress any key to continue program\n", record->message ? record->message : "");
            wait_for_key();
            return;
        case REPORT_QUESTION:
            report_ask(record);
            return;
        default:
            if (record->message) std::printf("%s", record->message);
            if (record->value > 0) {
                if (record->total > 0)
                    std::printf(" [%lg/%lg]", record->value, record->total);
                else
                    std::printf(" [%lg]", record->value);
            } else if (record->total > 0) {
                std::printf(" [%lg/%lg]", record->value, record->total);
            }
            std::printf("\n");
            std::fflush(stdout);
            return;
    }
}

int report_ask(ReportRecord* record) {
    std::printf("%s (Y/N) ", record->message ? record->message : "");
    std::fflush(stdout);
    char word[1008];
    word[0] = '\0';
    if (std::scanf("%1007s", word) != 1) word[0] = '\0';
    char first = word[0];
    if (first >= 'A' && first <= 'Z') first = static_cast<char>(first - 'A' + 'a');
    record->answer = first == 'y' ? 1 : 0;
    return 1;
}
