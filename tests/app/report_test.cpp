/*
 * Tests the report module. Section begins and ends go through a stack in report_inner. Every
 * record goes to the report_output hook and is stamped by the report_clock hook. report_console,
 * report_ask and the clock functions are also tested directly. CapturedStdout and StdinFrom
 * redirect descriptors 1 and 0, so console text and typed answers can be checked inside the test
 * process. ReportStackTest swaps in a recording hook and a counting clock and puts the saved hooks
 * back afterwards. Tests that open sections end with expect_stack_balanced.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/report.h"
#include "support/report_capture.h"
#include "support/scratch_dir.h"

namespace {

// ---- Helpers ------------------------------------------------------------------

// Everything written to standard output (the stream and descriptor 1) while
// the object lives goes into a temporary file instead.
class CapturedStdout {
public:
    CapturedStdout() {
        // Flushing before the redirect keeps text already buffered for the real standard output
        // out of the capture file.
        std::fflush(stdout);
        file_ = std::tmpfile();
        // The duplicate of descriptor 1 is what the destructor restores, so it must be taken
        // before dup2 replaces descriptor 1.
        saved_ = ::dup(1);
        ::dup2(::fileno(file_), 1);
    }
    ~CapturedStdout() {
        // The flush must come before descriptor 1 is restored, or text still buffered in stdio
        // would reach the real output instead of the file.
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
        std::fclose(file_);
    }
    CapturedStdout(const CapturedStdout&) = delete;
    CapturedStdout& operator=(const CapturedStdout&) = delete;

    std::string text() const {
        // Descriptor 1 and file_ share one file offset, and pread at offset 0 does not move it.
        // Later output keeps appending and text() can be called more than once. A failed or empty
        // read gives an empty string, and a short read trims the result to what was read.
        std::fflush(stdout);
        struct stat info {};
        ::fstat(::fileno(file_), &info);
        std::string out(static_cast<std::size_t>(info.st_size), '\0');
        const ssize_t got = ::pread(::fileno(file_), out.data(), out.size(), 0);
        out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return out;
    }

private:
    // The temporary file that receives everything written to descriptor 1 while the object lives.
    FILE* file_ = nullptr;
    // The original descriptor 1, kept open until the destructor puts it back.
    int saved_ = -1;
};

// Standard input reads `input` and then end of file while the object lives.
class StdinFrom {
public:
    explicit StdinFrom(const std::string& input) {
        int fds[2];
        // All of the input is written before anything reads the pipe, and then the write end is
        // closed. A reader therefore sees exactly `input` followed by end of file.
        if (::pipe(fds) != 0) std::abort();
        if (!input.empty() && ::write(fds[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
            std::abort();
        ::close(fds[1]);
        saved_ = ::dup(0);
        ::dup2(fds[0], 0);
        ::close(fds[0]);
        // Clears an end-of-file flag left on stdin by an earlier StdinFrom, so stdio reads from
        // the new pipe.
        std::clearerr(stdin);
    }
    ~StdinFrom() {
        // Unread characters from this pipe stay in stdin's stdio buffer after descriptor 0 is
        // swapped back, so they are drained first. Draining sets end of file, which the clearerr
        // below resets.
        while (std::getchar() != EOF) {
        }  // leave nothing buffered for the next test
        ::dup2(saved_, 0);
        ::close(saved_);
        std::clearerr(stdin);
    }
    StdinFrom(const StdinFrom&) = delete;
    StdinFrom& operator=(const StdinFrom&) = delete;

private:
    int saved_ = -1;
};

// Keeps what the output hook was shown, field by field; answers every
// record with `hook_answer`.
struct SeenReport {
    ReportType type;
    std::string file;
    int line;
    std::string message;
    double time;
    uint32_t thread;
};

// A global because the hook is a plain function pointer and has no context argument.
std::vector<SeenReport> seen;
int hook_answer = 0;

void recording_hook(ReportRecord* record) {
    // The strings are copied because the record's pointers need not outlive the call. A null file
    // or message is kept as an empty string.
    seen.push_back(SeenReport{record->type, record->file ? record->file : "", record->line,
                              record->message ? record->message : "", record->time, record->thread});
    // The answer left in the record is what report_inner returns, as
    // InformationReturnsTheAnswerTheHookLeaves checks.
    record->answer = hook_answer;
}

double fake_now = 0.0;
// Increments before returning, so successive records get the times 1, 2, 3 and so on. Equal times
// mean a record was reused, and a smaller time means an earlier record.
double fake_clock() { return fake_now += 1.0; }

// Installs the recording hook and a clock that counts 1, 2, 3, ...
class ReportStackTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The hooks are restored in TearDown because the ReportConsole tests in the same process
        // assert that report_output is report_console again.
        saved_output_ = report_output;
        saved_clock_ = report_clock;
        report_output = recording_hook;
        report_clock = fake_clock;
        seen.clear();
        hook_answer = 0;
    }
    void TearDown() override {
        report_output = saved_output_;
        report_clock = saved_clock_;
    }

    // Every section is closed again: one more end pops an empty stack.
    static void expect_stack_balanced() {
        ReportCapture capture;
        try {
            // With every section closed, this end finds an empty stack and must throw FatalReport
            // with source "report". If it returns instead, a section was left open.
            report_inner("test", 1, REPORT_SECTION_END, nullptr, 0);
            ADD_FAILURE() << "a section end with no open section returned";
        } catch (const FatalReport& fatal) {
            EXPECT_STREQ(fatal.what(), "Trying to pop empty stack in report_inner");
            EXPECT_EQ(fatal.source, "report");
        }
    }

private:
    ReportOutputHook saved_output_ = nullptr;
    ReportClockHook saved_clock_ = nullptr;
};

}  // namespace

// ---- The stack ------------------------------------------------------------------

TEST_F(ReportStackTest, SectionEndShowsTheBeginRecordAgain) {
    report_inner("alpha", 10, REPORT_SECTION_BEGIN, "A", 1);
    report_inner("beta", 20, REPORT_INFO, "x", 1);
    // The end's own message "ignored" is not shown. The hook sees the begin record again, and with
    // hook_answer 0 the call returns 0.
    EXPECT_EQ(report_inner("gamma", 30, REPORT_SECTION_END, "ignored", 1), 0);

    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].type, REPORT_SECTION_BEGIN);
    EXPECT_EQ(seen[0].message, "A");
    EXPECT_EQ(seen[1].type, REPORT_INFO);
    EXPECT_EQ(seen[1].message, "x");
    EXPECT_EQ(seen[1].file, "beta");
    EXPECT_EQ(seen[1].line, 20);
    // the end carries the begin's message, source, line and time
    EXPECT_EQ(seen[2].type, REPORT_SECTION_END);
    EXPECT_EQ(seen[2].message, "A");
    EXPECT_EQ(seen[2].file, "alpha");
    EXPECT_EQ(seen[2].line, 10);
    // With the counting clock the begin gets time 1 and the info time 2. The end shows time 1
    // again rather than reading the clock.
    EXPECT_EQ(seen[2].time, seen[0].time);
    EXPECT_LT(seen[0].time, seen[1].time);
    expect_stack_balanced();
}

TEST_F(ReportStackTest, NestedSectionsCloseInnermostFirst) {
    report_inner("t", 1, REPORT_SECTION_BEGIN, "outer", 0);
    report_inner("t", 2, REPORT_SECTION_BEGIN, "inner", 0);
    report_inner("t", 3, REPORT_INFO, "x", 0);
    // Each end pops only the most recent begin, so "inner" is shown here and "outer" at the last
    // end.
    report_inner("t", 4, REPORT_SECTION_END, nullptr, 0);
    report_inner("t", 5, REPORT_INFO, "y", 0);
    report_inner("t", 6, REPORT_SECTION_END, nullptr, 0);

    std::vector<std::pair<ReportType, std::string>> shown;
    for (const auto& r : seen) shown.emplace_back(r.type, r.message);
    EXPECT_EQ(shown, (std::vector<std::pair<ReportType, std::string>>{{REPORT_SECTION_BEGIN, "outer"},
                                                                      {REPORT_SECTION_BEGIN, "inner"},
                                                                      {REPORT_INFO, "x"},
                                                                      {REPORT_SECTION_END, "inner"},
                                                                      {REPORT_INFO, "y"},
                                                                      {REPORT_SECTION_END, "outer"}}));
    expect_stack_balanced();
}

TEST_F(ReportStackTest, WarningsAndQuestionsLeaveTheCurrentSlotAlone) {
    report_inner("t", 1, REPORT_SECTION_BEGIN, "A", 1);
    report_inner("t", 2, REPORT_INFO, "x", 1);
    EXPECT_EQ(report_inner("t", 3, REPORT_WARNING, "careful", 1), 0);
    hook_answer = 1;
    // A question returns whatever the hook leaves in answer: 1 here and 0 below.
    EXPECT_EQ(report_inner("t", 4, REPORT_QUESTION, "go on?", 1), 1);
    hook_answer = 0;
    EXPECT_EQ(report_inner("t", 5, REPORT_QUESTION, "really?", 1), 0);
    report_inner("t", 6, REPORT_SECTION_END, nullptr, 0);

    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[2].type, REPORT_WARNING);
    EXPECT_EQ(seen[2].message, "careful");
    EXPECT_EQ(seen[3].type, REPORT_QUESTION);
    EXPECT_EQ(seen[3].message, "go on?");
    // had the warning or a question stayed on the stack, the end would show it
    EXPECT_EQ(seen[5].type, REPORT_SECTION_END);
    EXPECT_EQ(seen[5].message, "A");
    expect_stack_balanced();
}

TEST_F(ReportStackTest, InformationReturnsTheAnswerTheHookLeaves) {
    hook_answer = 7;
    EXPECT_EQ(report_info("t", 1, "x", 0), 7);
    EXPECT_EQ(report_inner("t", 2, REPORT_INFO, "y", 0), 7);
    // With no output hook nothing is recorded and every call returns 0, so seen keeps only the two
    // earlier records.
    report_output = nullptr;
    EXPECT_EQ(report_info("t", 3, "z", 0), 0);
    EXPECT_EQ(report_inner("t", 4, REPORT_QUESTION, "silent?", 0), 0);
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(ReportStackTest, RecordsCarryThreadAndClock) {
    report_info("src", 42, "here", 0);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].thread, platform_thread_id());
    // The record's time is the clock's latest reading, so the clock was read once for this record.
    EXPECT_EQ(seen[0].time, fake_now);

    uint32_t other = 0;
    // A second thread must get a different id, or the thread field could not tell records apart.
    std::thread worker([&] { other = platform_thread_id(); });
    worker.join();
    EXPECT_NE(other, platform_thread_id());
}

TEST_F(ReportStackTest, CopyDecidesWhetherTheCallersTextMayChange) {
    char buffer[16];
    std::strcpy(buffer, "first");
    // With the copy flag set to 1 the stack keeps its own copy of "first", so overwriting the
    // buffer before the end does not change what the end shows.
    report_inner("t", 1, REPORT_SECTION_BEGIN, buffer, 1);
    std::strcpy(buffer, "later");
    report_inner("t", 2, REPORT_SECTION_END, nullptr, 0);
    EXPECT_EQ(seen.back().message, "first");

    // without a copy the record keeps pointing at the caller's text
    std::strcpy(buffer, "first");
    // With the copy flag set to 0 the stack keeps the caller's pointer, so the end shows "later",
    // the text the buffer holds at that moment.
    report_inner("t", 3, REPORT_SECTION_BEGIN, buffer, 0);
    std::strcpy(buffer, "later");
    report_inner("t", 4, REPORT_SECTION_END, nullptr, 0);
    EXPECT_EQ(seen.back().message, "later");
    expect_stack_balanced();
}

TEST_F(ReportStackTest, UnknownTypesAreFatal) {
    ReportCapture capture;
    // Each rejected type adds one fatal record, which gives the five counted after the loop.
    for (ReportType type : {0, 4, 8, -1, 100}) {
        try {
            report_inner("t", 1, type, "m", 0);
            ADD_FAILURE() << "type " << type << " was accepted";
        } catch (const FatalReport& fatal) {
            EXPECT_STREQ(fatal.what(), "Unknown ReportType in report_inner") << "type " << type;
            EXPECT_EQ(fatal.source, "report");
        }
    }
    EXPECT_EQ(capture.messages_of(REPORT_FATAL).size(), 5u);
}

TEST_F(ReportStackTest, FatalEntryPointsShowTheMessageBeforeEnding) {
    ReportCapture capture;
    // While a ReportCapture lives, both fatal paths throw FatalReport. The death test below shows
    // that report_fatal otherwise ends the process.
    EXPECT_THROW(report_fatal("src", 1, "broken", 0), FatalReport);
    EXPECT_THROW(report_inner("src", 2, REPORT_FATAL, "broken too", 1), FatalReport);
    EXPECT_EQ(capture.messages_of(REPORT_FATAL), (std::vector<std::string>{"broken", "broken too"}));
    EXPECT_EQ(capture.records.at(0).source, "src");
}

// ---- Console output -------------------------------------------------------------

TEST(ReportConsole, InformationPrintsTheMessageAndProgress) {
    struct Case {
        ReportType type;
        const char* message;
        double value, total;
        const char* printed;
    };
    // Progress is printed as [value/total] when total is non-zero and as [value] when only value
    // is positive. Nothing is added for (0, 0) or a negative value. For example, (3, 10) prints "x
    // [3/10]" and (2.5, 0) prints "x [2.5]". A null message prints just the newline, and "100%
    // done" is printed as it stands.
    const Case cases[] = {
        {REPORT_INFO, "x", 0, 0, "x\n"},
        {REPORT_SECTION_BEGIN, "A", 0, 0, "A\n"},
        {REPORT_SECTION_END, "A", 0, 0, "A\n"},
        {REPORT_INFO, "x", 3, 10, "x [3/10]\n"},
        {REPORT_INFO, "x", 2.5, 0, "x [2.5]\n"},
        {REPORT_INFO, "x", 0, 5, "x [0/5]\n"},
        {REPORT_INFO, "x", -1, 0, "x\n"},
        {REPORT_INFO, nullptr, 0, 0, "\n"},
        {REPORT_INFO, "100% done", 0, 0, "100% done\n"},
    };
    for (const Case& c : cases) {
        ReportRecord record{};
        record.type = c.type;
        record.message = const_cast<char*>(c.message);
        record.value = c.value;
        record.total = c.total;
        // A fresh capture for each case, so each text holds only that case's output.
        CapturedStdout out;
        report_console(&record);
        EXPECT_EQ(out.text(), c.printed);
    }
}

TEST(ReportConsole, SectionShowsBeginInfoAndBeginAgain) {
    // The stack test fixture must have restored the console hook, because this test writes through
    // report_inner.
    ASSERT_EQ(report_output, report_console);
    CapturedStdout out;
    report_inner("t", 1, REPORT_SECTION_BEGIN, "A", 0);
    report_inner("t", 2, REPORT_INFO, "x", 0);
    report_inner("t", 3, REPORT_SECTION_END, nullptr, 0);
    EXPECT_EQ(out.text(), "A\nx\nA\n");
}

// Standard input here is not a terminal (the test feeds it from a file): a
// scripted run shows and logs the warning but waits for no key.
TEST(ReportConsole, WarningPrintsLogsAndReadsNoKeyWhenScripted) {
    ScratchWorkDir dir;  // a fresh empty working directory
    const int saved_log = report_log_warnings;
    report_log_warnings = 1;
    std::string printed;
    {
        StdinFrom keys("ab");
        CapturedStdout out;
        // Returns 0 and prints the warning with its prompt, even though standard input is a pipe.
        EXPECT_EQ(report_inner("t", 1, REPORT_WARNING, "halfoff ignored with oval magnet.", 0), 0);
        printed = out.text();
        // 'a' is still the next character because the scripted warning did not consume a key.
        EXPECT_EQ(std::getchar(), 'a') << "a scripted warning reads no character";
        report_inner("t", 2, REPORT_WARNING, "second", 0);  // stdin now at end: goes on
    }
    report_log_warnings = saved_log;

    EXPECT_EQ(printed, "\n[WARNING] halfoff ignored with oval magnet.\nPress any key to continue program\n");

    const std::string log = read_file(dir.path() / "warnings.log");
    // A stamp such as "2024-Mar-05 14:07:09": a four-digit year, a month abbreviation, a two-digit
    // day, and a 24-hour time.
    const std::string stamp =
        R"(\d{4}-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-(0[1-9]|[12]\d|3[01]) ([01]\d|2[0-3]):[0-5]\d:[0-5]\d)";
    // Both warnings are appended to warnings.log in the working directory, one stamped line each,
    // in the order they were raised.
    const std::regex expected(stamp + R"( halfoff ignored with oval magnet\.\n)" + stamp + R"( second\n)");
    EXPECT_TRUE(std::regex_match(log, expected)) << "warnings.log:\n" << log;
}

TEST(ReportConsole, WarningWithLoggingOffLeavesNoLog) {
    ScratchWorkDir dir;  // a fresh empty working directory
    const int saved_log = report_log_warnings;
    report_log_warnings = 0;
    std::string printed;
    {
        StdinFrom keys("");
        CapturedStdout out;
        report_inner("t", 1, REPORT_WARNING, "quiet", 0);
        printed = out.text();
    }
    report_log_warnings = saved_log;
    EXPECT_EQ(printed, "\n[WARNING] quiet\nPress any key to continue program\n");
    // With logging off the warning is still printed, but no log file is created.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "warnings.log"));
}

TEST(ReportConsole, QuestionsAreAnsweredFromOneWord) {
    struct Case {
        std::string input;
        int answer;
    };
    const Case cases[] = {
        {"yes", 1}, {"Yes\n", 1}, {"Y", 1}, {"  y", 1}, {"no", 0},
        {"n", 0},   {"ok", 0},    {"", 0},  {std::string(3000, 'y'), 1}, {"xyz", 0},
    };
    for (const Case& c : cases) {
        ReportRecord record{};
        record.type = REPORT_QUESTION;
        record.message = const_cast<char*>("Overwrite?");
        // 5 is neither possible result, so the check below proves report_ask overwrote the answer
        // even when the input is empty.
        record.answer = 5;
        std::string printed;
        {
            StdinFrom keys(c.input);
            CapturedStdout out;
            // report_ask returns 1 in every case; the answer itself is left in the record.
            EXPECT_EQ(report_ask(&record), 1);
            printed = out.text();
        }
        EXPECT_EQ(record.answer, c.answer) << "input '" << c.input.substr(0, 10) << "'";
        EXPECT_EQ(printed, "Overwrite? (Y/N) ");
    }

    // through the stack and the console hook
    StdinFrom keys("yes");
    CapturedStdout out;
    // Through report_inner the answer the console hook stores becomes the return value.
    EXPECT_EQ(report_inner("t", 1, REPORT_QUESTION, "Proceed?", 0), 1);
    EXPECT_EQ(out.text(), "Proceed? (Y/N) ");
}

// ---- Clock ----------------------------------------------------------------------

TEST(ReportClock, ChoosesTheHighResolutionCounterOnce) {
    const ReportClockHook saved = report_clock;
    // On its first call clock_choose replaces the hook with clock_perf, so it runs once.
    report_clock = clock_choose;
    const double first = report_clock();
    EXPECT_EQ(report_clock, clock_perf);
    const double second = report_clock();
    EXPECT_GE(second, first);
    report_clock = saved;

    // the fallback counts whole milliseconds
    const double ticks = clock_ticks();
    // clock_ticks times 1000 is a whole number, so the fallback counts seconds in steps of one
    // millisecond.
    EXPECT_NEAR(ticks * 1000.0, std::round(ticks * 1000.0), 1e-6);
}

// ---- Fatal exit (a real child process: costs the 2.5 s pause) ---------------------

TEST(ReportDeathTest, FatalPrintsPausesAndExitsWithStatusOne) {
    EXPECT_EXIT(
        {
            ::dup2(2, 1);  // the console text goes to stdout; let the matcher see it
            report_output = report_console;
            report_fatal("test", 1, "boom", 0);
        },
        ::testing::ExitedWithCode(1), "\n\\[FATAL ERROR\\] boom\n");
}
