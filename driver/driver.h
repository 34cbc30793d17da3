/* The driver interface: the results every export returns, the state shared
 * by the exports, and the message routines through which every failure
 * reaches the host's message buffer. */
#ifndef XB_DRIVER_H
#define XB_DRIVER_H

#include <windows.h>

#include <stdint.h>

typedef uint32_t DriverResult;

enum : DriverResult {
    kResultOk = 0,
    kResultMessage = 1,        // failure; the message buffer holds the message
    kResultMemory = 2,         // allocation failed; no message
    kResultIndexNameLost = 3,  // index opened, its name could not be stored
    kResultEncrypted = 4,      // recognized but encrypted
    kResultCannotServe = 7,    // the context's index or memo file cannot serve the request
    kResultNotSupported = 8,
};

/* The host guarantees this many bytes of message buffer. */
enum { kHostMessageSize = 256 };

/* Driver message identifiers. */
enum DriverMessageId : UINT {
    kMsgIndexTagNotOpened = 298,
    kMsgIndexNotOpened = 299,
    kMsgMemoNotOpened = 300,
    kMsgNeedsVerify = 301,
    kMsgUnknownFieldType = 302,
    kMsgSmtMemo = 303,
    kMsgRecordsRemoved = 304,
    // The engine's warnings have the identifier 200 + warning.
    kMsgFileLength = 200 + 207,
};

/* Module state (driver/entry.cpp, driver/messages.cpp). */
HINSTANCE DriverModule(void);
HINSTANCE DriverMessageModule(void);

/* Loads the text of the current engine status into msg (at most 255
 * characters); "xBase error: Message resource not found." when none exists. */
void LoadStatusMessage(char *msg);

/* The common failure exit: the status's message into msg, the status reset
 * to 0, result 1. */
DriverResult ReportEngineFailure(char *msg);

/* Sets a status and leaves through ReportEngineFailure: for failures the
 * driver finds itself, such as a null argument. */
DriverResult ReportStatus(int32_t status, char *msg);

/* Formats driver message identifier from module into msg with the
 * arguments after msg; returns the length written, or 0 (msg unchanged)
 * when the string is missing or its template is malformed. The result is cut
 * to fit the host's 256-byte buffer. */
int FormatDriverMessage(HINSTANCE module, UINT identifier, char *msg, ...);
/* The message result for the host after FormatDriverMessage gave length:
 * when nothing could be formatted (a resource library without the text, or
 * with a malformed one), the text for a missing resource goes into msg, so
 * the host never shows what its buffer held before. */
DriverResult MessageResult(int length, char *msg);

#endif
