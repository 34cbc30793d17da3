/* Modules and resources: LoadLibraryA, FreeLibrary, GetProcAddress,
 * GetModuleFileNameA, SetErrorMode, LoadStringA, GetLastError. A module
 * handle is the dlopen handle; a string table is the array a module exports
 * under STANDIN_STRING_TABLE_SYMBOL. */
#include <windows.h>

#include <dlfcn.h>
#include <link.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>

#include "standin.h"
#include "standin_resources.h"

namespace {
DWORD g_last_error = 0;
UINT g_error_mode = 0;

size_t CopyOut(const char *text, LPSTR buffer, size_t size) {
    if (size == 0) return 0;
    size_t n = strlen(text);
    if (n > size - 1) n = size - 1;
    memcpy(buffer, text, n);
    buffer[n] = '\0';
    return n;
}
}  // namespace

extern "C" {

DWORD WINAPI GetLastError(void) { return g_last_error; }
void WINAPI SetLastError(DWORD code) { g_last_error = code; }

HMODULE WINAPI LoadLibraryA(LPCSTR name) {
    if (!name || !*name) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    std::string path(name);
    size_t n = path.size();
    if (n > 4 && strcasecmp(path.c_str() + n - 4, ".dll") == 0) path.replace(n - 4, 4, ".so");
    // A name without a directory is looked for in the current directory first,
    // as Windows does, then through the usual search.
    std::string resolved = StandInResolvePath(path.c_str());
    if (resolved.find('/') == std::string::npos && access(resolved.c_str(), F_OK) == 0) resolved = "./" + resolved;
    void *handle = dlopen(resolved.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) SetLastError(ERROR_MOD_NOT_FOUND);
    return (HMODULE)handle;
}

BOOL WINAPI FreeLibrary(HMODULE module) { return module && dlclose(module) == 0 ? TRUE : FALSE; }

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name) {
    if (!module || !name) return nullptr;
    void *sym = dlsym(module, name);
    if (!sym) SetLastError(ERROR_PROC_NOT_FOUND);
    return (FARPROC)sym;
}

DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
    char path[4096];
    if (!module) {
        ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
        if (n < 0) return 0;
        path[n] = '\0';
    } else {
        struct link_map *map = nullptr;
        if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return 0;
        if (!realpath(map->l_name, path)) {
            strncpy(path, map->l_name, sizeof path - 1);
            path[sizeof path - 1] = '\0';
        }
    }
    if (size == 0) return 0;
    size_t len = strlen(path);
    if (len >= size) {
        // Windows truncates and terminates, returning the buffer size.
        memcpy(buffer, path, size - 1);
        buffer[size - 1] = '\0';
        return size;
    }
    memcpy(buffer, path, len + 1);
    return (DWORD)len;
}

UINT WINAPI SetErrorMode(UINT mode) {
    UINT old = g_error_mode;
    g_error_mode = mode;
    return old;
}

int WINAPI LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int size) {
    if (!module || !buffer || size <= 0) return 0;
    auto *table = (const StandInStringEntry *)dlsym(module, STANDIN_STRING_TABLE_SYMBOL);
    if (table) {
        for (; table->text; ++table) {
            if (table->id == id) return (int)CopyOut(table->text, buffer, (size_t)size);
        }
    }
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    buffer[0] = '\0';
    return 0;
}

}  // extern "C"
