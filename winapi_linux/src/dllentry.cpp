/* Library entry for shared objects: calls the library's DllMain with its
 * own module handle when the object is loaded and unloaded, as Windows does
 * for a DLL. Linked into each library that defines DllMain. */
#include <windows.h>

#include <dlfcn.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

namespace {

HINSTANCE g_self = nullptr;

HINSTANCE SelfHandle() {
    Dl_info info;
    if (!dladdr((void *)&SelfHandle, &info) || !info.dli_fname) return nullptr;
    void *h = dlopen(info.dli_fname, RTLD_NOLOAD | RTLD_NOW);
    if (h) dlclose(h);  // keep the reference count as the loader left it
    return (HINSTANCE)h;
}

__attribute__((constructor)) void OnLoad() {
    g_self = SelfHandle();
    DllMain(g_self, DLL_PROCESS_ATTACH, nullptr);
}

__attribute__((destructor)) void OnUnload() { DllMain(g_self, DLL_PROCESS_DETACH, nullptr); }

}  // namespace
