#!/usr/bin/env python3
"""xbdump.exe on a console, under Wine: a console takes characters, so
xbdump writes them with WriteConsoleW and they show as they are whatever the
console's code page; UTF-8 bytes written to it as bytes would show as other
characters ("M\u251c\u255dnchen" on the OEM page 437). Wine gives a program
started on a terminal a console; the test runs xbdump.exe on a pseudo-
terminal and reads what Wine shows there (in the terminal's UTF-8).

    console_test.py XBDUMP_EXE WINE_RUN
"""
import os
import pty
import struct
import sys
import tempfile


def table(path):
    # A dBASE III table of one C field, CITY, and one record: "M\x81nchen"
    # (u with diaeresis in the OEM pages 437 and 850).
    field = b"CITY".ljust(11, b"\0") + b"C" + b"\0" * 4 + bytes([10, 0]) + b"\0" * 14
    header_length = 32 + 32 + 1
    record = b" " + b"M\x81nchen".ljust(10)
    header = struct.pack("<BBBBIHH", 3, 124, 1, 1, 1, header_length, len(record)) + b"\0" * 20
    with open(path, "wb") as f:
        f.write(header + field + b"\r" + record + b"\x1a")


def on_terminal(argv):
    pid, fd = pty.fork()
    if pid == 0:
        os.environ["LANG"] = "C.UTF-8"
        os.execv(argv[0], argv)
    out = b""
    while True:
        try:
            data = os.read(fd, 4096)
        except OSError:
            break
        if not data:
            break
        out += data
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status), out.decode("utf-8", "replace")


def main():
    xbdump, wine_run = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "t.dbf")
        table(path)
        status, out = on_terminal([wine_run, xbdump, "Z:" + path.replace("/", "\\")])
        shown = out.replace("\x1b[?25l", "").replace("\x1b[?25h", "").replace("\r", "")
        if status != 0 or "CITY\nM\u00fcnchen\n" not in shown:
            print("xbdump.exe on a console showed %r (status %d)" % (shown, status))
            print("1 passed, 1 failed" if False else "0 passed, 1 failed")
            return 1
        # A message on stderr goes to the console as characters too.
        status, out = on_terminal([wine_run, xbdump, "--fields", "M\u00dcNZE", "Z:" + path.replace("/", "\\")])
        shown = out.replace("\x1b[?25l", "").replace("\x1b[?25h", "").replace("\r", "")
        if "has no field M\u00dcNZE" not in shown:
            print("xbdump.exe's message on a console showed %r" % shown)
            print("1 passed, 1 failed")
            return 1
    print("2 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
