/* Running xbdump, the tool beside the test program, and other commands
 * from tests. */
#pragma once

#include <string>

namespace xbtest {

struct ToolRun {
    int status;       // the exit status; -1 when the command did not run
    std::string out;  // what it wrote
};

/* xbdump with args: its output, with what it writes on stderr unless
 * with_stderr is false, carriage returns taken out. On Windows the command
 * line goes as UTF-16 (taken from args as UTF-8), as xbdump reads it. */
ToolRun RunXbdump(const std::string &args, bool with_stderr = true);

/* A command through the shell, its output as written. */
ToolRun RunShell(const std::string &command);

/* text in double quotes, for a command line. */
std::string Quoted(const std::string &text);

}  // namespace xbtest
