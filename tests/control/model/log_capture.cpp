/*
 * Stands in for the log library's LogPrint: each call is formatted and appended, under a mutex, to
 * one process-wide list. Take drains that list and TakeText joins the drained texts.
 */
#include "tests/control/model/log_capture.h"

#include <stdarg.h>
#include <stdio.h>

#include <mutex>

namespace {

std::mutex g_lock;
std::vector<logcapture::Record> g_records;

}  // namespace

extern "C" __attribute__((visibility("default"))) void LogPrint(uint8_t byLevel, uint16_t wModule,
                                                                 const char* szFormat, ...) {
    char text[2048];
    va_list args;
    va_start(args, szFormat);
    // Formatted text longer than 2047 characters is cut by vsnprintf to fit the buffer.
    vsnprintf(text, sizeof text, szFormat, args);
    va_end(args);
    std::lock_guard<std::mutex> guard(g_lock);
    g_records.push_back({byLevel, wModule, text});
}

namespace logcapture {

std::vector<Record> Take() {
    std::lock_guard<std::mutex> guard(g_lock);
    std::vector<Record> out;
    // Swapping with an empty vector clears the store, so each Take returns only records logged
    // since the previous one.
    out.swap(g_records);
    return out;
}

std::string TakeText() {
    std::string all;
    for (const Record& r : Take()) all += r.text;
    return all;
}

}  // namespace logcapture
