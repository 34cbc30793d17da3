/* Profiles: GetProfileStringA reads win.ini, GetPrivateProfileStringA a
 * named file; a name without a directory lies in the Windows directory,
 * which the environment variable XBDRV_WINDOWS_DIR names. Sections and keys
 * are matched without regard to case; values lose surrounding blanks and a
 * pair of enclosing quotes, as on Windows. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "standin.h"

std::string StandInWindowsDirectory() {
    const char *dir = getenv("XBDRV_WINDOWS_DIR");
    if (!dir || !*dir) return "";
    std::string d(dir);
    // Callers append a file name directly, so "/w" becomes "/w/" while "/w/" stays as it is.
    if (d.back() != '/') d += '/';
    return d;
}

namespace {

std::string Trim(const std::string &s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    // An all-blank string must leave here, since substr throws when its start is npos.
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Scans the file afresh on each call and stops at the first matching key; on failure *value is
// left untouched, so the caller supplies the default.
bool Lookup(const std::string &file, LPCSTR section, LPCSTR key, std::string *value) {
    if (file.empty() || !section || !key) return false;
    FILE *f = fopen(StandInResolvePath(file.c_str()).c_str(), "r");
    if (!f) return false;
    char line[1024];
    bool in_section = false, found = false;
    while (!found && fgets(line, sizeof line, f)) {
        std::string t = Trim(line);
        if (t.empty() || t[0] == ';') continue;
        if (t[0] == '[') {
            size_t close = t.find(']');
            // For "[Fonts] x" close is 6 and the name is the 5 characters from index 1. A header
            // without ']' ends the current section, so the keys below it are skipped.
            in_section = close != std::string::npos &&
                         strcasecmp(Trim(t.substr(1, close - 1)).c_str(), section) == 0;
            continue;
        }
        // Splitting at the first '=' lets a value contain more of them: "a=b=c" gives key "a" and
        // value "b=c".
        size_t eq = t.find('=');
        if (!in_section || eq == std::string::npos) continue;
        if (strcasecmp(Trim(t.substr(0, eq)).c_str(), key) != 0) continue;
        std::string v = Trim(t.substr(eq + 1));
        // The length test keeps a lone quote from matching itself. Blanks inside the quotes
        // survive, as trimming came first.
        if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) v = v.substr(1, v.size() - 2);
        *value = v;
        found = true;
    }
    fclose(f);
    return found;
}

DWORD CopyOut(const std::string &v, LPSTR out, DWORD size) {
    // A zero size must be refused before size - 1 below, which would wrap around.
    if (!out || size == 0) return 0;
    // Leaves room for the terminator: "hello" with size 4 is cut to "hel" and 3 is returned.
    size_t n = v.size() < size - 1 ? v.size() : size - 1;
    memcpy(out, v.data(), n);
    out[n] = '\0';
    return (DWORD)n;
}

}  // namespace

extern "C" {

DWORD WINAPI GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR dflt, LPSTR out, DWORD size, LPCSTR file) {
    std::string path;
    if (file && *file) {
        bool has_dir = strchr(file, '/') || strchr(file, '\\');
        path = has_dir ? std::string(file) : StandInWindowsDirectory() + file;
        // Without a Windows directory a bare name would be looked up relative to the current
        // directory; an empty path makes Lookup fail instead.
        if (!has_dir && StandInWindowsDirectory().empty()) path.clear();
    }
    std::string value;
    // The default is trimmed too, but keeps its quotes.
    if (!Lookup(path, section, key, &value)) value = Trim(dflt ? dflt : "");
    return CopyOut(value, out, size);
}

DWORD WINAPI GetProfileStringA(LPCSTR section, LPCSTR key, LPCSTR dflt, LPSTR out, DWORD size) {
    return GetPrivateProfileStringA(section, key, dflt, out, size, "win.ini");
}

}  // extern "C"
