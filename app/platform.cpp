// The operating-system services that the reports use: thread identity, a
// monotonic clock, the local date and time, and a pause.
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "app/report.h"

uint32_t platform_thread_id() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

void platform_sleep_ms(unsigned milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void platform_local_date_time(char* date, int date_size, char* time, int time_size) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // "yyyy-MMM-dd" and "HH:mm:ss": four-digit year, abbreviated month name,
    // two-digit day; 24-hour clock.
    if (std::strftime(date, static_cast<std::size_t>(date_size), "%Y-%b-%d", &local) == 0 && date_size > 0) date[0] = '\0';
    if (std::strftime(time, static_cast<std::size_t>(time_size), "%H:%M:%S", &local) == 0 && time_size > 0) time[0] = '\0';
}

namespace {
// Seconds per tick of the high-resolution counter; 0 until clock_choose ran.
double clock_period = 0.0;
}  // namespace

double clock_choose() {
    using Clock = std::chrono::steady_clock;
    if (Clock::is_steady && Clock::period::den > 0) {
        clock_period = static_cast<double>(Clock::period::num) / static_cast<double>(Clock::period::den);
        report_clock = clock_perf;
    } else {
        report_clock = clock_ticks;
    }
    return report_clock();
}

double clock_perf() {
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    return static_cast<double>(ticks) * clock_period;
}

// Millisecond fallback clock: the low 32 bits of a millisecond count, as a
// tick counter delivers them.
double clock_ticks() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    return static_cast<double>(static_cast<uint32_t>(ms)) * 0.001;
}
