/* Linux stand-in for the subset of the Win32 API that the driver calls.
 *
 * Only the functions, types and constants the driver and its tools use are
 * declared here; each behaves as the Windows function does for the arguments
 * the driver passes (see winapi_linux/README.md). Everything uses the same
 * standard calling convention as on Windows, so the 32-bit driver built
 * against this header has the exact export signatures of the Windows DLL.
 */
#ifndef XB_WINAPI_LINUX_WINDOWS_H
#define XB_WINAPI_LINUX_WINDOWS_H

#include <stddef.h>
#include <stdint.h>

#if !defined(__i386__)
#error "the driver is an ILP32 program: build with -m32"
#endif

#define WINAPI __attribute__((stdcall))
#define APIENTRY WINAPI
#define CALLBACK WINAPI

typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned short WORD;
typedef unsigned long DWORD;
typedef long LONG;
typedef unsigned int UINT;
typedef char CHAR;
typedef CHAR *LPSTR;
typedef const CHAR *LPCSTR;
typedef void *LPVOID;
typedef const void *LPCVOID;
typedef void *HANDLE;
typedef HANDLE HINSTANCE;
typedef HANDLE HMODULE;
typedef HANDLE HGLOBAL;
typedef LONG *PLONG;
typedef DWORD *LPDWORD;
typedef size_t SIZE_T;
typedef unsigned short WCHAR;  // UTF-16, as on Windows
typedef WCHAR *LPWSTR;
typedef const WCHAR *LPCWSTR;
typedef int(WINAPI *FARPROC)(void);

/* Only the offset of a read on a synchronous handle is used. */
typedef struct _OVERLAPPED {
    uintptr_t Internal;
    uintptr_t InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;
typedef struct _SECURITY_ATTRIBUTES SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

#define TRUE 1
#define FALSE 0
#define MAX_PATH 260

#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
#define INVALID_SET_FILE_POINTER ((DWORD)-1)
#define INVALID_FILE_SIZE ((DWORD)0xFFFFFFFF)

#define GENERIC_READ 0x80000000UL
#define GENERIC_WRITE 0x40000000UL
#define FILE_SHARE_READ 0x1
#define FILE_SHARE_WRITE 0x2
#define OPEN_EXISTING 3
#define FILE_ATTRIBUTE_NORMAL 0x80
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2

#define NO_ERROR 0
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_ACCESS_DENIED 5
#define ERROR_SHARING_VIOLATION 32
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_HANDLE_EOF 38
#define ERROR_INVALID_PARAMETER 87
#define ERROR_NEGATIVE_SEEK 131
#define ERROR_MOD_NOT_FOUND 126
#define ERROR_PROC_NOT_FOUND 127
#define ERROR_INSUFFICIENT_BUFFER 122
#define ERROR_NO_UNICODE_TRANSLATION 1113
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814

#define SEM_FAILCRITICALERRORS 0x0001
#define SEM_NOOPENFILEERRORBOX 0x8000

#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define GMEM_SHARE 0x2000
#define GMEM_DDESHARE GMEM_SHARE

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

#ifdef __cplusplus
extern "C" {
#endif

DWORD WINAPI GetLastError(void);
void WINAPI SetLastError(DWORD code);

/* Files. CreateFileA opens existing files only and finds a name without
 * regard to the case of its components when no exact match exists. */
HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
                          DWORD attributes, HANDLE templ);
/* ReadFile with an OVERLAPPED reads at its offset and leaves the position
 * after what it read, as for a synchronous handle on Windows. */
BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED ov);
DWORD WINAPI SetFilePointer(HANDLE file, LONG low, PLONG high, DWORD method);
DWORD WINAPI GetFileSize(HANDLE file, LPDWORD high);
BOOL WINAPI CloseHandle(HANDLE object);
UINT WINAPI SetHandleCount(UINT count);

/* Modules and resources. Libraries are shared objects; a name ending in
 * ".dll" is looked for with ".so" instead. */
HMODULE WINAPI LoadLibraryA(LPCSTR name);
BOOL WINAPI FreeLibrary(HMODULE module);
FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name);
DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);
UINT WINAPI SetErrorMode(UINT mode);
int WINAPI LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int size);

/* Profiles: win.ini and private profile files in the Windows directory,
 * which the environment variable XBDRV_WINDOWS_DIR names. */
DWORD WINAPI GetProfileStringA(LPCSTR section, LPCSTR key, LPCSTR dflt, LPSTR out, DWORD size);
DWORD WINAPI GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR dflt, LPSTR out, DWORD size, LPCSTR file);

/* Characters: the OEM and ANSI code pages are the pair the environment
 * variable XBDRV_CODEPAGES names ("OEM,ANSI", default 437,1252). */
#define CP_ACP 0
#define CP_OEMCP 1
#define MB_ERR_INVALID_CHARS 0x08
BOOL WINAPI OemToCharA(LPCSTR src, LPSTR dst);
BOOL WINAPI CharToOemA(LPCSTR src, LPSTR dst);
BOOL WINAPI OemToCharBuffA(LPCSTR src, LPSTR dst, DWORD length);
BOOL WINAPI CharToOemBuffA(LPCSTR src, LPSTR dst, DWORD length);
LPSTR WINAPI CharUpperA(LPSTR text);
LPSTR WINAPI CharLowerA(LPSTR text);
LPSTR WINAPI CharNextA(LPCSTR text);
BOOL WINAPI IsCharAlphaA(CHAR c);
BOOL WINAPI IsCharAlphaNumericA(CHAR c);
BOOL WINAPI IsDBCSLeadByte(BYTE c);
BOOL WINAPI IsDBCSLeadByteEx(UINT page, BYTE c);
UINT WINAPI GetACP(void);
UINT WINAPI GetOEMCP(void);
int WINAPI MultiByteToWideChar(UINT page, DWORD flags, LPCSTR src, int length, LPWSTR dst, int room);
int WINAPI WideCharToMultiByte(UINT page, DWORD flags, LPCWSTR src, int length, LPSTR dst, int room,
                               LPCSTR default_char, BOOL *used_default);

/* Global memory. */
HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes);
LPVOID WINAPI GlobalLock(HGLOBAL mem);
BOOL WINAPI GlobalUnlock(HGLOBAL mem);
HGLOBAL WINAPI GlobalFree(HGLOBAL mem);
SIZE_T WINAPI GlobalSize(HGLOBAL mem);
UINT WINAPI GlobalFlags(HGLOBAL mem);

#ifdef __cplusplus
}
#endif

#endif
