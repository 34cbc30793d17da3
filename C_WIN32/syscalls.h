/* The Win32 file calls of the engine, reached through one table so that
 * tests can make the file layer fail (short reads, refused opens, failed
 * positioning) without special cases in the engine. */
#ifndef XB_SYSCALLS_H
#define XB_SYSCALLS_H

#include <windows.h>

struct FileSyscalls {
    HANDLE(WINAPI *create_file)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
    BOOL(WINAPI *read_file)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
    DWORD(WINAPI *set_file_pointer)(HANDLE, LONG, PLONG, DWORD);
    DWORD(WINAPI *get_file_size)(HANDLE, LPDWORD);
    BOOL(WINAPI *close_handle)(HANDLE);
};

extern FileSyscalls g_file_syscalls;

/* The table as the engine starts with it: the real Win32 functions. */
FileSyscalls FileSyscallsDefault(void);

#endif
