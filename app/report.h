// Reports: every message of the program, from a progress line to a fatal
// error, goes through report_inner.  Records live on a program-wide stack that
// gives reports their nesting (section begin / end); an output hook shows each
// record, and a clock hook stamps it.
#pragma once

#include <cstdint>
#include <string>

using ReportType = int32_t;
inline constexpr ReportType REPORT_EMPTY = 0;
inline constexpr ReportType REPORT_INFO = 1;
inline constexpr ReportType REPORT_SECTION_BEGIN = 2;
inline constexpr ReportType REPORT_SECTION_END = 3;
inline constexpr ReportType REPORT_FATAL = 5;
inline constexpr ReportType REPORT_WARNING = 6;
inline constexpr ReportType REPORT_QUESTION = 7;

struct ReportRecord {
    ReportType type;
    const char* file;  // source name of the reporting code, not owned
    int32_t line;
    uint32_t thread;
    char* message;
    int32_t owns_message;  // 1 when `message` is a private copy
    double time;           // clock reading, s
    double value;          // progress value (0 in this program)
    double total;          // progress total (0 in this program)
    int32_t answer;        // answer of a question: 1 yes, 0 no
};

using ReportOutputHook = void (*)(ReportRecord* record);
using ReportClockHook = double (*)();

// Program-wide hooks and settings.
extern ReportOutputHook report_output;  // initially report_console; empty = silent
extern ReportClockHook report_clock;    // initially clock_choose
extern int report_log_warnings;         // 1: warnings are appended to the log file
extern std::string report_log_file;     // the log file, "warnings.log"

// Returns the record's answer after the hook has run.  Type 5 does not return.
int report_inner(const char* file, int line, ReportType type, const char* message, int copy);
[[noreturn]] void report_fatal(const char* file, int line, const char* message, int copy);
int report_info(const char* file, int line, const char* message, int copy);

void report_console(ReportRecord* record);
int report_ask(ReportRecord* record);

double clock_choose();
double clock_perf();
double clock_ticks();

// Platform layer: what the reports need from the operating system.
uint32_t platform_thread_id();
void platform_sleep_ms(unsigned milliseconds);
// Local date "yyyy-MMM-dd" and time "HH:mm:ss" of the current moment.
void platform_local_date_time(char* date, int date_size, char* time, int time_size);
