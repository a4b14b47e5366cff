// The main job until frames flow end to end: load the four libraries the way a host
// application does (global symbol visibility) and drive them through the platform console.
//
//   vorlane_demo                 runs the "libs" command
//   vorlane_demo "cmd 1, 2" ...  runs each argument as a console line
//   vorlane_demo -               reads console lines from standard input
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "hux/include/hux.h"

namespace {

struct Loaded {
    const char* name;
    void* handle;
};

std::vector<Loaded> g_loaded;

std::string library_dir() {
    char exe[PATH_MAX] = {};
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return ".";
    std::string path(exe, static_cast<size_t>(n));
    path = path.substr(0, path.find_last_of('/'));  // .../bin
    return path.substr(0, path.find_last_of('/')) + "/lib";
}

intptr_t show_libraries() {
    for (const auto& lib : g_loaded) {
        HuxPrintf(1, 0, "%-8s %s\n", lib.name, lib.handle ? "loaded" : "missing");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    HuxInit(FALSE, 0, nullptr, 512, 1024);
    std::string dir = library_dir();
    // Dependencies first: zavlog needs telk; vorlane and pelmo find the others by name.
    for (const char* name : {"telk", "zavlog", "vorlane", "pelmo"}) {
        std::string path = dir + "/lib" + name + ".so";
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
        if (handle == nullptr) fprintf(stderr, "demo: %s\n", dlerror());
        g_loaded.push_back({name, handle});
    }
    HuxRegCommand("libs", reinterpret_cast<void*>(&show_libraries), "libs(): the libraries this process loaded");

    int status = 0;
    if (argc == 1) {
        status = HuxRunCommand("libs");
    } else if (argc == 2 && strcmp(argv[1], "-") == 0) {
        status = HuxConsoleRun(stdin);
    } else {
        for (int i = 1; i < argc; ++i) status |= HuxRunCommand(argv[i]);
    }
    for (const auto& lib : g_loaded) {
        if (lib.handle == nullptr) status = 1;
    }
    HuxQuit();
    return status == 0 ? 0 : 1;
}
