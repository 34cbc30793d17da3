/* A language resource library: the message string table in its resources,
 * and the version check the driver makes before it accepts the library. */
#include <windows.h>

#ifndef XB_RES_DLL_VERSION
#define XB_RES_DLL_VERSION 0x7000000
#endif

extern "C" DWORD WINAPI GetResDllVersion(void) { return XB_RES_DLL_VERSION; }
