/* Every export of the driver with its argument list, as the host calls it:
 * the standard calling convention, undecorated names (exports.def), the
 * host's message buffer last. Several names share one body. */
#ifndef XB_EXPORTS_H
#define XB_EXPORTS_H

#include "driver.h"

struct DataFileContext;
struct HostFileInfo;
struct HostIndexInfo;

extern "C" {

DriverResult WINAPI BuildAndExecSQLQuery(void *, void *, void *, void *, void *, void *, void *, void *, void *,
                                         void *);
DriverResult WINAPI CanBuildIndex(uint32_t *answer, char *msg);
DriverResult WINAPI CanFetchDataFileIndexInfo(uint32_t *answer, char *msg);
/* Also CanFetchNRecurringRecords, CanReadRangeOfValues, CanReadSortedOrder,
 * CanRecognizeDataFile. */
DriverResult WINAPI CanFetchDataFileInfo(uint16_t *answer, char *msg);
/* Also CanUseRecordLocking. */
DriverResult WINAPI CanUseFileLocking(uint16_t *first, uint16_t *second, char *msg);
DriverResult WINAPI FetchDatabaseName(char **out_name, char *msg);
DriverResult WINAPI FreeDatabaseName(char **name, char *msg);
DriverResult WINAPI InitPhysicalDatabase(void *unused);
/* Also UseFileLocking, UseRecordLocking. */
DriverResult WINAPI LogOffServer(void *, void *);
/* Also ParseLogOnInfo, RebuildConnectBuf. */
DriverResult WINAPI LogOnServer(void *, void *, void *, void *);
DriverResult WINAPI OpenSession(char *msg);
DriverResult WINAPI PhysDbVersionNumber(uint16_t *major, uint16_t *minor, char *msg);
DriverResult WINAPI SQLCompatible(uint16_t *a, uint16_t *b, uint16_t *c, char *msg);
DriverResult WINAPI TermPhysicalDatabase(void *unused);
DriverResult WINAPI TermSession(void *unused);

/* Tables: opening and closing (driver/open.cpp). The context argument holds
 * the host's option bits (low 16 bits) on the way in and the new context on
 * the way out. */
DriverResult WINAPI OpenDataFileIfRecognizedVer113(const char *path, uint16_t find_index, uint16_t *recognized,
                                                   DataFileContext **context, void *, void *, void *, void *,
                                                   void *, void *, void *, char *msg);
DriverResult WINAPI OpenDataAndIndexFileIfRecogV113(const char *path, const char *index_path, uint16_t *recognized,
                                                    DataFileContext **context, void *, void *, void *, void *,
                                                    void *, void *, char *msg);
DriverResult WINAPI OpenDataFileAndIndexChoiceVer113(const char *path, void *, const HostIndexInfo *choice,
                                                     DataFileContext **context, void *, void *, void *, void *,
                                                     void *, char *msg);
DriverResult WINAPI CloseDataFile(DataFileContext **context, char *msg);

/* Describing fields (driver/describe.cpp). */
DriverResult WINAPI FetchDataFileInfo(DataFileContext *context, void *, HostFileInfo **out_info, char *msg);
DriverResult WINAPI FreeDataFileInfo(HostFileInfo **info, char *msg);

/* Preparing a read and reading records (driver/read.cpp). */
DriverResult WINAPI InitDataFileForReadingVer17(DataFileContext *context, HostFileInfo *file_info,
                                                const HostIndexInfo *index_info, void *const *range_requests,
                                                uint16_t range_count, uint16_t *range_used, char *msg);
DriverResult WINAPI TermDataFileForReading(DataFileContext *context, char *msg);
DriverResult WINAPI NRecurringRecordsToRead(DataFileContext *context, int32_t *out_count, char *msg);
DriverResult WINAPI ReadNextRecurringRecordVer15(DataFileContext *context, uint8_t *record, uint16_t *nulls,
                                                 uint8_t *link, uint16_t *link_nulls, uint16_t *got,
                                                 int32_t *skipped, char *msg);
DriverResult WINAPI ReadFlatRecordVer15(DataFileContext *context, uint8_t *record, uint16_t *nulls, uint8_t *link,
                                        uint16_t *link_nulls, uint16_t *got, char *msg);

/* Memo fields (driver/memo.cpp). A memo value is a 32-bit address: a memo
 * text, or for a binary memo the handle of a global memory block. */
DriverResult WINAPI FetchMemoField(const void *value, uintptr_t *out_value, char *msg);
DriverResult WINAPI FreeMemoField(uintptr_t *value, char *msg);
DriverResult WINAPI FetchPersistentMemoField(DataFileContext *context, const void *memo_ref, uintptr_t *out_value,
                                             char *msg);
DriverResult WINAPI FreePersistentMemoField(void *, uintptr_t *value, char *msg);

/* Describing indexes (driver/indexinfo.cpp). */
DriverResult WINAPI FetchDataFileIndexInfo(DataFileContext *context, HostFileInfo *file_info,
                                           HostIndexInfo **out_info, char *msg);
DriverResult WINAPI FreeDataFileIndexInfo(HostIndexInfo **info, char *msg);

/* Lookups for linked tables (driver/lookup.cpp). */
DriverResult WINAPI InitDataFileAndIndexForReadV115(DataFileContext *context, HostFileInfo *file_info,
                                                    const void *link_request, const void *link_description,
                                                    char *msg);
DriverResult WINAPI LookupMatchingRecurringRecVer15(DataFileContext *context, char *value, void *,
                                                    uint16_t key_type, uint16_t first_call, uint8_t *record,
                                                    uint16_t *nulls, uint8_t *link, uint16_t *link_nulls,
                                                    uint16_t *got, char *msg);

/* The checker's exports (driver/checker.cpp): xbdump --check calls them,
 * hosts never do. A check is a handle of the driver's own; the records are
 * the engine's (C_ALL/check.h). */
struct CheckTableReport;
struct CheckTableProblem;
struct CheckIndexReport;
struct CheckItem;
DriverResult WINAPI CheckerOpen(const char *table_path, const char *index_path, const char *tag, void **out_check,
                                char *msg);
DriverResult WINAPI CheckerStep(void *check, uint32_t units, uint32_t *done, uint32_t *total, uint16_t *finished,
                                char *msg);
DriverResult WINAPI CheckerTable(void *check, CheckTableReport *out, char *msg);
DriverResult WINAPI CheckerTableProblem(void *check, int32_t i, CheckTableProblem *out, char *msg);
DriverResult WINAPI CheckerIndex(void *check, int32_t i, CheckIndexReport *out, char *msg);
DriverResult WINAPI CheckerItem(void *check, int32_t index, int32_t i, CheckItem *out, char *msg);
DriverResult WINAPI CheckerClose(void **check, char *msg);

}  // extern "C"

#endif
