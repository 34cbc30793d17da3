/* Messages: the text of an engine status, the common failure exit, the
 * driver's own formatted messages, and the choice of the language resource
 * library that message texts are loaded from. */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "driver.h"
#include "engine.h"
#include "exports.h"

namespace {

HMODULE g_resource_library = nullptr;
HINSTANCE g_message_module = nullptr;  // null: the driver's own module
char g_template[kHostMessageSize];
char g_output[kHostMessageSize];

const char kNoResource[] = "xBase error: Message resource not found.";
const DWORD kResDllVersion = 0x7000000;
const int kMaxArguments = 10;

typedef DWORD(WINAPI *ResDllVersionFn)(void);

/* A language code from the profile is part of a library path that is then
 * loaded and run: only a plain code of letters and digits is taken. */
bool PlainLanguageCode(const char *code) {
    size_t n = strlen(code);
    if (n == 0 || n > 8) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = code[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

HMODULE TryResourceLibrary(const char *path) {
    UINT old_mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE lib = LoadLibraryA(path);
    SetErrorMode(old_mode);
    if (!lib) return nullptr;
    auto version = (ResDllVersionFn)(void *)GetProcAddress(lib, "GetResDllVersion");
    if (version && version() == kResDllVersion) return lib;
    FreeLibrary(lib);
    return nullptr;
}

/* The driver's directory with its drive: everything up to and including the
 * last '/' or '\' of its module path. */
size_t DirectoryLength(const char *path) {
    size_t dir_end = 0;
    for (const char *p = path; *p; p = CharNextA(p)) {
        if (IsDBCSLeadByte((BYTE)*p)) continue;
        if (*p == '/' || *p == '\\') dir_end = (size_t)(p - path) + 1;
    }
    if (dir_end == 0 && path[0] && path[1] == ':') dir_end = 2;
    return dir_end;
}

}  // namespace

HINSTANCE DriverMessageModule(void) { return g_message_module ? g_message_module : DriverModule(); }

void LoadStatusMessage(char *msg) {
    if (!msg) return;
    UINT id = (UINT)(400 + EngineGetStatus());
    if (LoadStringA(DriverMessageModule(), id, msg, kHostMessageSize) == 0) {
        memcpy(msg, kNoResource, sizeof kNoResource);
    }
}

DriverResult ReportEngineFailure(char *msg) {
    LoadStatusMessage(msg);
    EngineSetStatus(0);
    return kResultMessage;
}

DriverResult MessageResult(int length, char *msg) {
    if (length == 0 && msg) memcpy(msg, kNoResource, sizeof kNoResource);
    return kResultMessage;
}

DriverResult ReportStatus(int32_t status, char *msg) {
    EngineSetStatus(status);
    return ReportEngineFailure(msg);
}

int FormatDriverMessage(HINSTANCE module, UINT identifier, char *msg, ...) {
    if (!msg || LoadStringA(module, identifier, g_template, sizeof g_template) == 0) return 0;

    // Collect the placeholders: numbers 1 to k, each once, types c, d, l, s.
    char types[kMaxArguments + 1] = {};
    int count = 0;
    for (const char *p = g_template; *p; p = CharNextA(p)) {
        if (IsDBCSLeadByte((BYTE)*p) || *p != '%') continue;
        if (p[1] == '%') {
            ++p;
            continue;
        }
        int n = 0;
        const char *q = p + 1;
        while (*q >= '0' && *q <= '9' && n <= kMaxArguments) n = n * 10 + (*q++ - '0');
        if (n < 1 || n > kMaxArguments || types[n] != 0) return 0;
        if (*q != 'c' && *q != 'd' && *q != 'l' && *q != 's') return 0;
        types[n] = *q;
        ++count;
        p = q;
    }
    for (int n = 1; n <= count; ++n)
        if (types[n] == 0) return 0;

    // Take the arguments in order, as text.
    char numbers[kMaxArguments + 1][24] = {};
    const char *texts[kMaxArguments + 1] = {};
    va_list args;
    va_start(args, msg);
    for (int n = 1; n <= count; ++n) {
        switch (types[n]) {
        case 'c':
            numbers[n][0] = (char)va_arg(args, int);
            texts[n] = numbers[n];
            break;
        case 'd':
            snprintf(numbers[n], sizeof numbers[n], "%d", va_arg(args, int));
            texts[n] = numbers[n];
            break;
        case 'l':
            snprintf(numbers[n], sizeof numbers[n], "%ld", va_arg(args, long));
            texts[n] = numbers[n];
            break;
        default:
            texts[n] = va_arg(args, const char *);
            if (!texts[n]) texts[n] = "";
            break;
        }
    }
    va_end(args);

    // Build the output, cut to what the host's buffer holds.
    size_t out = 0;
    const size_t limit = sizeof g_output - 1;
    auto put = [&](char c) {
        if (out < limit) g_output[out++] = c;
    };
    for (const char *p = g_template; *p; p = CharNextA(p)) {
        if (IsDBCSLeadByte((BYTE)*p)) {
            put(p[0]);
            if (p[1]) put(p[1]);
            continue;
        }
        if (*p != '%') {
            put(*p);
            continue;
        }
        if (p[1] == '%') {
            put('%');
            ++p;
            continue;
        }
        int n = 0;
        const char *q = p + 1;
        while (*q >= '0' && *q <= '9') n = n * 10 + (*q++ - '0');
        for (const char *t = texts[n]; *t; ++t) put(*t);
        p = q;
    }
    g_output[out] = '\0';
    memcpy(msg, g_output, out + 1);
    return (int)out;
}

extern "C" {

DriverResult WINAPI InitPhysicalDatabase(void *) {
    if (g_resource_library) return kResultOk;

    char path[771] = "";
    DWORD n = GetModuleFileNameA(DriverModule(), path, sizeof path - 1);
    path[n < sizeof path ? n : sizeof path - 1] = '\0';
    size_t dir = DirectoryLength(path);

    char language[257] = "";
    GetProfileStringA("intl", "sLanguage", "", language, sizeof language);
    if (!PlainLanguageCode(language)) language[0] = '\0';

    const char *candidates[2] = {language[0] ? language : "res", "res"};
    for (int i = 0; i < 2 && !g_resource_library; ++i) {
        if (i == 1 && strcmp(candidates[0], "res") == 0) break;
        char library[771 + 32];
        snprintf(library, sizeof library, "%.*sTQRES%s.dll", (int)dir, path, candidates[i]);
        g_resource_library = TryResourceLibrary(library);
    }
    if (g_resource_library) g_message_module = g_resource_library;
    return kResultOk;
}

DriverResult WINAPI TermPhysicalDatabase(void *) {
    if (g_resource_library) {
        // Texts are never loaded from a library that is gone: the driver's
        // own table serves until a library is accepted again.
        FreeLibrary(g_resource_library);
        g_resource_library = nullptr;
        g_message_module = nullptr;
    }
    return kResultOk;
}

}  // extern "C"
