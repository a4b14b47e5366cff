// Console of the platform stand-in: print, platform log levels, event names, and the
// operator command registry with its command-line runner.
#include <dlfcn.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "hux/include/hux.h"

namespace {

// One registry entry: the handler pointer with no type, the invoker that knows its real signature,
// and the usage text that help prints.
struct Command {
    void* handler;
    HuxCmdInvoker invoke;  // calls the handler through its own type
    std::string usage;
};

// Handlers registered without their type, and functions found by name: the console's
// ten-argument type.
intptr_t invoke_ten(void* handler, const intptr_t* a) {
    // Slots past the words given on the line are zero, because HuxRunCommandEx zero-fills its
    // argument array before the call.
    return reinterpret_cast<HuxCmdFunc>(handler)(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9]);
}

// Process-wide console state: print_lock guards hook and hook_context, command_lock guards
// commands, and screen_level is atomic so HuxLog reads it without a lock.
struct Console {
    std::mutex print_lock;  // one printed text at a time, hook or standard output
    HuxPrintHook hook = nullptr;
    void* hook_context = nullptr;

    std::mutex command_lock;
    std::map<std::string, Command> commands;

    // 255 lets every level pass the check in HuxLog until HuxSetLogLevel lowers it.
    std::atomic<uint8_t> screen_level{255};
};

Console& console() {
    static Console* instance = new Console;  // never destroyed: tasks may print at exit
    return *instance;
}

// Holding print_lock across the hook call means HuxSetPrintHook cannot swap the hook or its
// context mid-call; the mutex is not recursive, so a hook must not print through this console
// itself.
void emit(const char* text) {
    Console& c = console();
    std::lock_guard<std::mutex> guard(c.print_lock);
    if (c.hook != nullptr) {
        c.hook(text, c.hook_context);
    } else {
        fputs(text, stdout);
        fflush(stdout);
    }
}

// Formats into a stack buffer, falling back to the heap for long texts.
int vemit(const char* format, va_list args) {
    char small[1024];
    va_list copy;
    // The first vsnprintf consumes the list, so it formats from a copy and keeps args for the
    // long-text path.
    va_copy(copy, args);
    int n = vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    // A negative result is a formatting error; nothing is printed and the error is returned as it
    // is.
    if (n < 0) return n;
    // n excludes the terminator, so exactly 1024 characters do not fit; a 1500-character text gets
    // a 1501-byte heap buffer and a second format pass.
    if (static_cast<size_t>(n) < sizeof small) {
        emit(small);
        return n;
    }
    std::vector<char> big(static_cast<size_t>(n) + 1);
    vsnprintf(big.data(), big.size(), format, args);
    emit(big.data());
    return n;
}

// The comma counts as a separator, so "f 1,2" and "f(1, 2)" both give the words 1 and 2.
bool is_separator(char ch) { return ch == ' ' || ch == '\t' || ch == ',' || ch == '\r' || ch == '\n'; }

// Parses an integer token: optional sign, then decimal digits or 0x and hex digits.
bool parse_number(const std::string& token, intptr_t* value) {
    // Examples: "-0x10" gives -16, "08" gives 8, and "+" or "0x" alone fail. Magnitudes past 64
    // bits wrap without an error, and negation is two's complement, so "-1" gives -1.
    size_t pos = 0;
    bool negative = false;
    if (pos < token.size() && (token[pos] == '-' || token[pos] == '+')) {
        negative = token[pos] == '-';
        ++pos;
    }
    int base = 10;
    if (token.size() - pos > 2 && token[pos] == '0' && (token[pos + 1] == 'x' || token[pos + 1] == 'X')) {
        base = 16;
        pos += 2;
    }
    if (pos >= token.size()) return false;
    unsigned long long magnitude = 0;
    for (; pos < token.size(); ++pos) {
        char ch = token[pos];
        int digit;
        if (ch >= '0' && ch <= '9') {
            digit = ch - '0';
        } else if (base == 16 && ch >= 'a' && ch <= 'f') {
            digit = ch - 'a' + 10;
        } else if (base == 16 && ch >= 'A' && ch <= 'F') {
            digit = ch - 'A' + 10;
        } else {
            return false;
        }
        if (digit >= base) return false;
        magnitude = magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    }
    *value = static_cast<intptr_t>(negative ? 0ULL - magnitude : magnitude);
    return true;
}

// words and quoted run in parallel; a quoted word is never taken as a number.
struct ParsedLine {
    std::string name;
    std::vector<std::string> words;   // storage for text arguments; pointers stay valid
    std::vector<bool> quoted;
};

// Splits a command line into the name and its argument words.  Returns an error text,
// or null on success.
const char* split_line(const char* line, ParsedLine* out) {
    std::string s(line);
    size_t i = 0;
    // Unlike is_separator, this skips no commas, so in "f,1" the comma ends the name and is then
    // skipped as a separator before the word 1.
    auto skip_space = [&] { while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i; };
    skip_space();
    while (i < s.size() && !is_separator(s[i]) && s[i] != '(') out->name.push_back(s[i++]);
    skip_space();
    // Optional parentheses around the arguments.
    if (i < s.size() && s[i] == '(') {
        // This is the last ')' in the whole line, even one inside quotes; everything from it on is
        // dropped, so "f(1, 2) x" yields only 1 and 2. Without any ')', the text stays as it is.
        size_t close = s.find_last_of(')');
        if (close != std::string::npos && close > i) s.erase(close);
        ++i;
    }
    while (true) {
        while (i < s.size() && is_separator(s[i])) ++i;
        if (i >= s.size()) break;
        std::string word;
        bool was_quoted = false;
        // Inside quotes a backslash takes the next character literally and separators are kept, so
        // "a\"b c" becomes the single word a"b c.
        if (s[i] == '"') {
            was_quoted = true;
            ++i;
            bool closed = false;
            while (i < s.size()) {
                char ch = s[i++];
                if (ch == '\\' && i < s.size()) {
                    word.push_back(s[i++]);
                } else if (ch == '"') {
                    closed = true;
                    break;
                } else {
                    word.push_back(ch);
                }
            }
            if (!closed) return "unterminated quote";
        } else {
            while (i < s.size() && !is_separator(s[i])) word.push_back(s[i++]);
        }
        out->words.push_back(word);
        out->quoted.push_back(was_quoted);
    }
    return nullptr;
}

// The names and usages are copied under command_lock and printed after it is released, so printing
// never holds the registry lock; std::map orders them by name.
void print_help() {
    Console& c = console();
    std::vector<std::pair<std::string, std::string>> list;
    {
        std::lock_guard<std::mutex> guard(c.command_lock);
        for (const auto& [name, cmd] : c.commands) list.emplace_back(name, cmd.usage);
    }
    for (const auto& [name, usage] : list) HuxPrintf(1, 0, "%-24s %s\n", name.c_str(), usage.c_str());
}

}  // namespace

extern "C" {

// bFile is ignored; only bScreen decides whether anything is printed. Returns the formatted
// length, or 0 when nothing is printed.
int HuxPrintf(BOOL32 bScreen, BOOL32 /*bFile*/, const char* szFormat, ...) {
    if (!bScreen || szFormat == nullptr) return 0;
    va_list args;
    va_start(args, szFormat);
    int n = vemit(szFormat, args);
    va_end(args);
    return n;
}

// A null hook sends output back to standard output.
void HuxSetPrintHook(HuxPrintHook pfHook, void* pvContext) {
    Console& c = console();
    std::lock_guard<std::mutex> guard(c.print_lock);
    c.hook = pfHook;
    c.hook_context = pvContext;
}

// A name registered again replaces the earlier entry; calls missing a name, handler or invoker are
// ignored, and a null usage becomes empty.
void HuxRegCommandTyped(const char* szName, void* pfHandler, HuxCmdInvoker pfInvoke, const char* szUsage) {
    if (szName == nullptr || szName[0] == '\0' || pfHandler == nullptr || pfInvoke == nullptr) return;
    Console& c = console();
    std::lock_guard<std::mutex> guard(c.command_lock);
    c.commands[szName] = Command{pfHandler, pfInvoke, szUsage ? szUsage : ""};
}

void HuxRegCommand(const char* szName, void* pfHandler, const char* szUsage) {
    HuxRegCommandTyped(szName, pfHandler, &invoke_ten, szUsage);
}

// Returns 0 when a command ran or the line was blank, and -1 on a parse error, too many arguments
// or an unknown name; *pnResult is zeroed first, so it reads 0 on every failure.
int HuxRunCommandEx(const char* szLine, intptr_t* pnResult) {
    if (pnResult) *pnResult = 0;
    if (szLine == nullptr) return -1;
    ParsedLine parsed;
    if (const char* error = split_line(szLine, &parsed)) {
        HuxPrintf(1, 0, "hux: %s\n", error);
        return -1;
    }
    // A line of only separators, or one starting with '(', has an empty name.
    if (parsed.name.empty()) return 0;
    if (parsed.words.size() > HUX_MAX_CMD_ARGS) {
        HuxPrintf(1, 0, "hux: too many arguments for %s (at most %d)\n", parsed.name.c_str(), HUX_MAX_CMD_ARGS);
        return -1;
    }
    void* handler = nullptr;
    HuxCmdInvoker invoke = &invoke_ten;
    {
        Console& c = console();
        std::lock_guard<std::mutex> guard(c.command_lock);
        auto it = c.commands.find(parsed.name);
        if (it != c.commands.end()) {
            handler = it->second.handler;
            invoke = it->second.invoke;
        }
    }
    // A registered "help" overrides the built-in one; "help" is never looked up among the exported
    // symbols.
    if (handler == nullptr && parsed.name != "help") {
        // Like the platform shell, a line may also name a C function the process exports.
        handler = dlsym(RTLD_DEFAULT, parsed.name.c_str());
    }
    if (handler == nullptr) {
        if (parsed.name == "help") {
            print_help();
            return 0;
        }
        HuxPrintf(1, 0, "hux: unknown command: %s\n", parsed.name.c_str());
        return -1;
    }
    intptr_t args[HUX_MAX_CMD_ARGS] = {};
    for (size_t k = 0; k < parsed.words.size(); ++k) {
        intptr_t number;
        // For the line f 12 0x1f "12" x the handler gets 12, 31, a pointer to "12" and a pointer
        // to "x".
        if (!parsed.quoted[k] && parse_number(parsed.words[k], &number)) {
            args[k] = number;
        } else {
            // The pointer refers to a string owned by parsed, so it is valid only until this
            // function returns.
            args[k] = reinterpret_cast<intptr_t>(parsed.words[k].c_str());
        }
    }
    // No lock is held during the call, so a handler may print or register commands.
    intptr_t result = invoke(handler, args);
    if (pnResult) *pnResult = result;
    return 0;
}

int HuxRunCommand(const char* szLine) { return HuxRunCommandEx(szLine, nullptr); }

// fgets reads at most 4095 characters, so a longer line runs as several commands; the loop ends on
// end of input or on a line that is exactly "exit" or "quit".
int HuxConsoleRun(FILE* in) {
    if (in == nullptr) in = stdin;
    bool interactive = isatty(fileno(in));
    char line[4096];
    while (true) {
        if (interactive) HuxPrintf(1, 0, "hux> ");
        if (fgets(line, sizeof line, in) == nullptr) break;
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if (text == "exit" || text == "quit") break;
        HuxRunCommand(text.c_str());
    }
    return 0;
}

void HuxLog(uint8_t byLevel, const char* szFormat, ...) {
    // A message is printed only when byLevel is at most the screen level: level 3 under level 2 is
    // dropped.
    if (szFormat == nullptr || byLevel > console().screen_level.load(std::memory_order_relaxed)) return;
    va_list args;
    va_start(args, szFormat);
    vemit(szFormat, args);
    va_end(args);
}

// Only the screen level is kept, as one setting for the whole process; the application id and the
// file level are ignored.
void HuxSetLogLevel(uint16_t /*wAppId*/, uint8_t /*byFileLevel*/, uint8_t byScreenLevel) {
    console().screen_level.store(byScreenLevel, std::memory_order_relaxed);
}

// Returns static strings; any other event number gives "unknown event".
const char* HuxEventDesc(uint16_t wEvent) {
    switch (wEvent) {
        case HUX_OVERFLOW: return "HUX_OVERFLOW";
        case HUX_DISCONNECT: return "HUX_DISCONNECT";
        default: return "unknown event";
    }
}

}  // extern "C"
