// INI text from anywhere: the scanner with the key-access options, and the store's load,
// save and reload, must neither crash nor read outside what they were given.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "props/telk.h"

namespace {

void OnComment(uint32_t, const char* text, ZIniScanner*) { (void)strlen(text); }
void OnGroup(uint32_t, const char* name, ZIniScanner*) { (void)strlen(name); }
void OnEntry(uint32_t, const char* key, const char* value, ZIniScanner*) { (void)(strlen(key) + strlen(value)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > TELK_MAX_TEXT) return 0;
    std::vector<char> text(data, data + size);
    text.push_back(0);
    std::vector<char> original = text;  // the scan writes into `text`
    ZIniOptions options;
    memset(&options, 0, sizeof options);
    options.byFileInlineSet = 1;
    ZIniScanner scanner = {OnComment, OnGroup, OnEntry, &options, 0};
    ZIniScan(text.data(), static_cast<uint32_t>(text.size()), &scanner);

    Telks* store = nullptr;
    if (TelksInit(&store, size > 0 ? data[0] % 3 - 1 : -1) != 0) return 0;
    // A length of 0 means "measure", so the copy handed over is terminated.
    TelksLoadContent(store, original.data(), static_cast<uint32_t>(size));
    int needed = TelksSaveContent(store, nullptr, 0);
    if (needed > 0) {
        std::vector<char> saved(static_cast<size_t>(needed));
        TelksSaveContent(store, saved.data(), static_cast<uint32_t>(saved.size()));
        Telks* again = nullptr;
        if (TelksInit(&again, -1) == 0) {
            TelksLoadContent(again, saved.data(), 0);
            int groups = 0;
            TelksGetGroupCount(again, &groups);
            for (int g = 0; g < groups; ++g) {
                char name[64];
                TelksGetGroupName(again, g, name, sizeof name);
                TelksGetGroupComment(again, name, nullptr, 0);
                TelksRemoveGroup(again, name);
            }
            TelksDestroy(&again);
        }
    }
    TelksDestroy(&store);
    return 0;
}
