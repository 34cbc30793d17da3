/* xbdump --check: whether tables are sound and their indexes in step with
 * them (tools/xbdump/check.cpp). */
#ifndef XBDUMP_CHECK_H
#define XBDUMP_CHECK_H

/* Whether the command line asks for a check. */
bool WantsCheck(int argc, char **argv);
/* Runs the check the command line asks for; the exit status. */
int CheckCommand(int argc, char **argv);

#endif
