/* Files: CreateFileA, ReadFile, SetFilePointer, GetFileSize, CloseHandle,
 * SetHandleCount. A handle is the POSIX descriptor. The file position of a
 * handle that CreateFileA opened is kept here and every read is a pread at
 * it, so that positioning costs no system call. Names are found as Windows
 * finds them: an exact match first, then each path component without
 * regard to case. */
#include <windows.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "standin.h"

namespace {

DWORD ErrnoToWin32(int e) {
    switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_INVALID_PARAMETER;
    }
}

int DescriptorOf(HANDLE h) { return (int)(intptr_t)h; }

/* The position of each descriptor CreateFileA opened; -1 for others. */
std::vector<long long> g_positions;

long long *PositionOf(int fd) {
    if (fd < 0 || (size_t)fd >= g_positions.size() || g_positions[fd] < 0) return nullptr;
    return &g_positions[fd];
}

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

HANDLE WINAPI CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
                          DWORD attributes, HANDLE templ) {
    (void)share;
    (void)sa;
    (void)attributes;
    (void)templ;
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
    if ((size_t)fd >= g_positions.size()) g_positions.resize((size_t)fd + 1, -1);
    g_positions[fd] = 0;
    SetLastError(NO_ERROR);
    return (HANDLE)(intptr_t)fd;
}

BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read_count, LPOVERLAPPED ov) {
    if (read_count) *read_count = 0;
    if (file == INVALID_HANDLE_VALUE || !buffer) {
        SetLastError(file == INVALID_HANDLE_VALUE ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const int fd = DescriptorOf(file);
    long long *position = PositionOf(fd);
    // Where the read starts: the offset asked for, the kept position, or
    // (a descriptor not opened here) the system's own position.
    long long at = ov         ? (long long)(((unsigned long long)ov->OffsetHigh << 32) | ov->Offset)
                   : position ? *position
                              : -1;
    char *p = (char *)buffer;
    DWORD done = 0;
    BOOL ok = TRUE;
    while (done < count) {
        ssize_t n = at >= 0 ? pread64(fd, p + done, count - done, (off64_t)(at + done))
                            : read(fd, p + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            SetLastError(ErrnoToWin32(errno));
            ok = FALSE;
            break;
        }
        if (n == 0) break;  // end of file: a short read, as on Windows
        done += (DWORD)n;
    }
    if (at >= 0) {
        if (position) *position = at + done;
        else
            lseek64(fd, (off64_t)(at + done), SEEK_SET);
    }
    if (read_count) *read_count = done;
    if (ok && ov && done == 0 && count > 0) {
        // A read at an offset at or past the end fails on Windows.
        SetLastError(ERROR_HANDLE_EOF);
        return FALSE;
    }
    return ok;
}

DWORD WINAPI SetFilePointer(HANDLE file, LONG low, PLONG high, DWORD method) {
    int whence = method == FILE_BEGIN     ? SEEK_SET
                 : method == FILE_CURRENT ? SEEK_CUR
                 : method == FILE_END     ? SEEK_END
                                          : -1;
    if (whence < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    // Without a high half the distance is the signed 32-bit low value.
    long long distance = high ? (long long)(((unsigned long long)(unsigned long)*high << 32) | (unsigned long)low)
                              : (long long)low;
    long long *position = PositionOf(DescriptorOf(file));
    long long pos;
    if (position) {
        long long base = 0;
        if (whence == SEEK_CUR) base = *position;
        if (whence == SEEK_END) {
            base = (long long)lseek64(DescriptorOf(file), 0, SEEK_END);
            if (base < 0) {
                SetLastError(ErrnoToWin32(errno));
                return INVALID_SET_FILE_POINTER;
            }
        }
        pos = base + distance;
        if (pos < 0) {
            SetLastError(ERROR_NEGATIVE_SEEK);
            return INVALID_SET_FILE_POINTER;
        }
    } else {
        pos = (long long)lseek64(DescriptorOf(file), (off64_t)distance, whence);
        if (pos < 0) {
            SetLastError(errno == EINVAL ? ERROR_NEGATIVE_SEEK : ErrnoToWin32(errno));
            return INVALID_SET_FILE_POINTER;
        }
    }
    if (!high && pos >= 0xFFFFFFFFLL) {
        // Windows refuses to leave a position it cannot report in 32 bits.
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (position) *position = pos;
    if (high) *high = (LONG)(pos >> 32);
    SetLastError(NO_ERROR);
    return (DWORD)(pos & 0xFFFFFFFFULL);
}

DWORD WINAPI GetFileSize(HANDLE file, LPDWORD high) {
    const int fd = DescriptorOf(file);
    long long found = -1;
    if (file != INVALID_HANDLE_VALUE) {
        if (PositionOf(fd)) {
            // The system's own position of a file opened here is never used:
            // moving it to the end is the cheapest way to learn the size.
            found = (long long)lseek64(fd, 0, SEEK_END);
        } else {
            struct stat64 st;
            if (fstat64(fd, &st) == 0) found = (long long)st.st_size;
        }
    }
    if (found < 0) {
        SetLastError(file == INVALID_HANDLE_VALUE ? ERROR_INVALID_HANDLE : ErrnoToWin32(errno));
        return INVALID_FILE_SIZE;
    }
    const unsigned long long size = (unsigned long long)found;
    if (high) *high = (DWORD)(size >> 32);
    SetLastError(NO_ERROR);
    return (DWORD)(size & 0xFFFFFFFFULL);
}

BOOL WINAPI CloseHandle(HANDLE object) {
    if (long long *position = PositionOf(DescriptorOf(object))) *position = -1;
    if (object == INVALID_HANDLE_VALUE || close(DescriptorOf(object)) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

UINT WINAPI SetHandleCount(UINT count) { return count; }

}  // extern "C"
