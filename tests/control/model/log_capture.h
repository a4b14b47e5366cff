// What the data model hands to the log library, collected by this executable's own
// LogPrint (found by name as the real one would be).
#ifndef TESTS_CONTROL_MODEL_LOG_CAPTURE_H
#define TESTS_CONTROL_MODEL_LOG_CAPTURE_H

#include <stdint.h>

#include <string>
#include <vector>

namespace logcapture {

struct Record {
    uint8_t level;
    uint16_t module;
    std::string text;
};

std::vector<Record> Take();
// Every record's text, back to back.
std::string TakeText();

}  // namespace logcapture

#endif
