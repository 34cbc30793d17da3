/* Internals shared by the stand-in's source files. */
#ifndef XB_STANDIN_INTERNAL_H
#define XB_STANDIN_INTERNAL_H

#include <string>

/* The path a Windows program would reach with this name: backslashes as
 * separators, and each missing component matched without regard to case. */
std::string StandInResolvePath(const char *name);

/* The Windows directory (XBDRV_WINDOWS_DIR), with a trailing '/', or "". */
std::string StandInWindowsDirectory();

#endif
