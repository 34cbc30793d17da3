/*
 * Runs xbdump or a shell command through a pipe and gives back its output and exit status. ReadAll
 * reads to the end before it closes the pipe, since only closing yields the status.
 */
#include "xbdump_run.h"

#include <stdio.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#endif

#include <algorithm>

#include "support.h"

namespace xbtest {

namespace {

#ifdef _WIN32
const char kXbdump[] = "xbdump.exe";
const char kNoStderr[] = " 2>NUL";
#else
const char kXbdump[] = "xbdump";
const char kNoStderr[] = " 2>/dev/null";
#endif

ToolRun ReadAll(FILE *p) {
    // The status stays -1 if the pipe couldn't be opened.
    ToolRun r{-1, ""};
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
#ifdef _WIN32
    r.status = _pclose(p);
#else
    r.status = pclose(p);
    // pclose gives a wait status, from which the exit code is taken; a process ended by a signal
    // gives -1.
    r.status = WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1;
#endif
    return r;
}

}  // namespace

ToolRun RunXbdump(const std::string &args, bool with_stderr) {
    std::string cmd = Quoted(ProgramDir() + kXbdump) + " " + args + (with_stderr ? " 2>&1" : kNoStderr);
#ifdef _WIN32
    cmd = "\"" + cmd + "\"";  // cmd.exe strips the outer quotes
    // The command line as UTF-16, which xbdump takes its arguments from.
    std::wstring wide(cmd.size() + 1, L'\0');
    // The count includes the terminating zero, which is cut off.
    wide.resize((size_t)MultiByteToWideChar(CP_UTF8, 0, cmd.c_str(), -1, &wide[0], (int)wide.size()) - 1);
    ToolRun r = ReadAll(_wpopen(wide.c_str(), L"r"));
#else
    ToolRun r = ReadAll(popen(cmd.c_str(), "r"));
#endif
    // Without carriage returns, tests can compare the same text on every platform.
    r.out.erase(std::remove(r.out.begin(), r.out.end(), '\r'), r.out.end());
    return r;
}

ToolRun RunShell(const std::string &command) {
#ifdef _WIN32
    return ReadAll(_popen(command.c_str(), "r"));
#else
    return ReadAll(popen(command.c_str(), "r"));
#endif
}

std::string Quoted(const std::string &text) { return "\"" + text + "\""; }

}  // namespace xbtest
