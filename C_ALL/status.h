/* Engine status codes: 0 success, negative errors, positive warnings. The
 * message texts live in the string table (resources/strings.tsv) under
 * identifier 400 + code for errors, 200 for success and 200 + code for
 * warnings. */
#ifndef XB_STATUS_H
#define XB_STATUS_H

#include <stdint.h>

enum EngineStatusCode : int32_t {
    kOk = 0,

    kErrFileWrite = -201,
    kErrFileRead = -202,
    kErrMemory = -203,
    kErrReposition = -204,
    kErrFileNotFound = -205,
    kErrCorrupted = -206,
    kErrBadExpression = -207,
    kErrNoHandles = -208,
    kErrNoPagesLoaded = -209,
    kErrPageNotLoaded = -210,
    kErrCloseFailure = -211,
    kErrInvalidCommand = -212,
    kErrInvalidHandle = -213,
    kErrInvalidFilename = -214,
    kErrInvalidDate = -215,
    kErrInvalidTime = -216,
    kErrNotDbt = -217,
    kErrInvalidVersion = -218,
    kErrHeaderLength = -219,
    kErrChangeDate = -220,
    kErrNullParameter = -221,
    kErrKeyType = -222,
    kErrKeyLength = -223,
    kErrItemLength = -224,
    kErrRootPage = -225,
    kErrMaxKeys = -226,
    kErrFieldCount = -227,
    kErrFieldName = -228,
    kErrFieldLength = -229,
    kErrDecimals = -230,
    kErrFieldType = -231,
    kErrRecordLength = -232,
    kErrBadData = -233,
    kErrSoftLineLength = -234,
    kErrMdxFlag = -235,
    kErrReadOnly = -236,
    kErrLockViolation = -237,
    kErrSharingOverflow = -238,
    kErrPathNotFound = -239,
    kErrAccessDenied = -240,
    kErrAccessCode = -241,
    kErrMustLock = -242,
    kErrDisketteChanged = -243,
    kErrMinKeys = -244,
    kErrFilesOpen = -245,
    kErrCannotOpen = -246,
    kErrFlush = -247,
    kErrTagHandle = -248,
    kErrPageSize = -249,
    kErrTagName = -250,
    kErrPageOffsetAdder = -251,
    kErrMaxTagElements = -252,
    kErrTagElementLength = -253,
    kErrTagCount = -254,
    kErrKeyFormat = -255,
    kErrUnknownSwitch = -256,
    kErrTagInUse = -257,
    kErrGlobalLock = -258,
    kErrFilePosition = -280,
    kErrDbase2Table = -286,  // a dBASE II table: its layout is not read
    // A refresh found the index rebuilt with a key other than the one its
    // open described (length, type, order or expression).
    kErrIndexKeyChanged = -290,

    kWarnDeleted = 201,
    kWarnEmpty = 202,
    kWarnNoMoreKeys = 203,
    kWarnKeyNotFound = 204,
    kWarnTruncated = 205,
    kWarnRounded = 206,
    kWarnFileLength = 207,
    kWarnNotBuffered = 208,
    kWarnPartialAlloc = 209,
    kWarnNotSupported = 210,
    kWarnExists = 211,
    kWarnFieldEmpty = 212,
    kWarnCompositeEmpty = 213,
};

#endif
