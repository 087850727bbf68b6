// Test support: replaces the report output hook for the lifetime of the
// object.  Every record shown is kept; warnings do not wait for a key; a
// fatal report throws FatalReport instead of ending the process, so that
// fatal checks can be tested in-process (only from the test's own thread).
// FatalReport is the library's own error: a failed check in the library
// throws it without any report.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "app/report.h"
#include "core/error.h"

using FatalReport = WedgeoptError;

struct CapturedReport {
    ReportType type;
    std::string source;
    std::string message;
};

class ReportCapture {
public:
    ReportCapture() : saved_output_(report_output), saved_log_(report_log_warnings) {
        current() = this;
        report_output = &ReportCapture::hook;
        report_log_warnings = 0;
    }
    ~ReportCapture() {
        report_output = saved_output_;
        report_log_warnings = saved_log_;
        current() = nullptr;
    }
    ReportCapture(const ReportCapture&) = delete;
    ReportCapture& operator=(const ReportCapture&) = delete;

    std::vector<CapturedReport> records;
    int answer = 0;  // answer given to questions

    std::vector<std::string> messages_of(ReportType type) const {
        std::vector<std::string> out;
        for (const auto& r : records)
            if (r.type == type) out.push_back(r.message);
        return out;
    }

private:
    static ReportCapture*& current() {
        static ReportCapture* instance = nullptr;
        return instance;
    }
    static void hook(ReportRecord* record) {
        ReportCapture* self = current();
        CapturedReport captured{record->type, record->file ? record->file : "",
                                record->message ? record->message : ""};
        if (self) self->records.push_back(captured);
        if (record->type == REPORT_QUESTION && self) record->answer = self->answer;
        if (record->type == REPORT_FATAL) throw FatalReport(captured.source, captured.message);
    }

    ReportOutputHook saved_output_;
    int saved_log_;
};
