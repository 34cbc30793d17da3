/* Files: CreateFileA, ReadFile, SetFilePointer, CloseHandle, SetHandleCount.
 * A handle is the POSIX descriptor. Names are found as Windows finds them:
 * an exact match first, then each path component without regard to case. */
#include <windows.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "standin.h"

namespace {

DWORD ErrnoToWin32(int e) {
    switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES: case EPERM: case EROFS: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_INVALID_PARAMETER;
    }
}

int DescriptorOf(HANDLE h) { return (int)(intptr_t)h; }

}  // namespace

std::string StandInResolvePath(const char *name) {
    std::string path(name);
    for (char &c : path)
        if (c == '\\') c = '/';
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) == 0) return path;

    // Walk the components, taking the first case-insensitive match of each
    // one that does not exist as written.
    std::string done = path[0] == '/' ? "/" : "";
    size_t pos = path[0] == '/' ? 1 : 0;
    while (pos <= path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty()) continue;
        std::string exact = done + part;
        if (stat(exact.c_str(), &st) != 0) {
            DIR *dir = opendir(done.empty() ? "." : done.c_str());
            if (dir) {
                while (struct dirent *ent = readdir(dir)) {
                    if (strcasecmp(ent->d_name, part.c_str()) == 0) {
                        exact = done + ent->d_name;
                        break;
                    }
                }
                closedir(dir);
            }
        }
        done = exact;
        if (end < path.size()) done += '/';
    }
    return done;
}

extern "C" {

HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                          DWORD disposition, DWORD attributes, HANDLE templ) {
    (void)share; (void)sa; (void)attributes; (void)templ;
    if (!name || disposition != OPEN_EXISTING) {
        // Only existing files are ever opened: nothing here can create one.
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    int flags = (access & GENERIC_WRITE) ? O_RDWR : O_RDONLY;
    std::string path = StandInResolvePath(name);
    int fd = open(path.c_str(), flags | O_CLOEXEC | O_LARGEFILE);
    if (fd < 0) {
        SetLastError(ErrnoToWin32(errno));
        return INVALID_HANDLE_VALUE;
    }
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(NO_ERROR);
    return (HANDLE)(intptr_t)fd;
}

BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read_count, LPOVERLAPPED ov) {
    (void)ov;
    if (read_count) *read_count = 0;
    if (file == INVALID_HANDLE_VALUE || !buffer) {
        SetLastError(file == INVALID_HANDLE_VALUE ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    char *p = (char *)buffer;
    DWORD done = 0;
    while (done < count) {
        ssize_t n = read(DescriptorOf(file), p + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (read_count) *read_count = done;
            SetLastError(ErrnoToWin32(errno));
            return FALSE;
        }
        if (n == 0) break;  // end of file: a short read, as on Windows
        done += (DWORD)n;
    }
    if (read_count) *read_count = done;
    return TRUE;
}

DWORD WINAPI SetFilePointer(HANDLE file, LONG low, PLONG high, DWORD method) {
    int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR
               : method == FILE_END ? SEEK_END : -1;
    if (whence < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    // Without a high half the distance is the signed 32-bit low value.
    long long distance = high ? (long long)(((unsigned long long)(unsigned long)*high << 32) |
                                            (unsigned long)low)
                              : (long long)low;
    off64_t pos = lseek64(DescriptorOf(file), (off64_t)distance, whence);
    if (pos < 0) {
        SetLastError(errno == EINVAL ? ERROR_NEGATIVE_SEEK : ErrnoToWin32(errno));
        return INVALID_SET_FILE_POINTER;
    }
    if (!high && pos >= 0xFFFFFFFFLL) {
        // Windows refuses to leave a position it cannot report in 32 bits.
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (high) *high = (LONG)(pos >> 32);
    SetLastError(NO_ERROR);
    return (DWORD)(pos & 0xFFFFFFFFULL);
}

BOOL WINAPI CloseHandle(HANDLE object) {
    if (object == INVALID_HANDLE_VALUE || close(DescriptorOf(object)) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

UINT WINAPI SetHandleCount(UINT count) { return count; }

}  // extern "C"
