/* One libFuzzer target per file kind (XB_FUZZ_KIND names it): each input is
 * written as a file in a private folder and read through the harness; a
 * fault the harness finds ends the run like a crash, so that libFuzzer keeps
 * the input. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "fuzz_harness.h"

namespace {

#define XB_STR2(x) #x
#define XB_STR(x) XB_STR2(x)

std::string &Folder() {
    static std::string folder;
    if (folder.empty()) {
        const char *base = getenv("XB_FUZZ_TMP");
        folder = std::string(base && *base ? base : "/dev/shm") + "/xbfuzz-" + XB_STR(XB_FUZZ_KIND) + "-" +
                 std::to_string(getpid());
        std::string make = "mkdir -p '" + folder + "'";
        if (system(make.c_str()) != 0) abort();
    }
    return folder;
}

void RemoveFolder() {
    std::string rm = "rm -rf '" + Folder() + "'";
    if (system(rm.c_str()) != 0) fprintf(stderr, "could not remove %s\n", Folder().c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    Folder();
    atexit(RemoveFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string kind = XB_STR(XB_FUZZ_KIND);
    xbfuzz::FuzzResult r;
    if (kind == "driver") {
        r = xbfuzz::FuzzRunDriver(Folder().c_str(), data, size);
    } else if (kind == "cycle") {
        r = xbfuzz::FuzzRunCycle(Folder().c_str(), data, size);
    } else if (kind == "change") {
        r = xbfuzz::FuzzRunChange(Folder().c_str(), data, size);
    } else {
        for (int k = 0; k < xbfuzz::kFuzzKindCount; ++k) {
            if (kind == xbfuzz::FuzzKindName((xbfuzz::FuzzKind)k)) {
                r = xbfuzz::FuzzRun((xbfuzz::FuzzKind)k, Folder().c_str(), data, size);
                break;
            }
        }
    }
    if (r.fault) {
        fprintf(stderr, "==xbfuzz== fault: %s\n", r.what.c_str());
        abort();
    }
    return 0;
}
