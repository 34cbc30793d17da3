/* Every export of the driver with its argument list, as the host calls it:
 * the standard calling convention, undecorated names (exports.def), the
 * host's message buffer last. Several names share one body. */
#ifndef XB_EXPORTS_H
#define XB_EXPORTS_H

#include "driver.h"

extern "C" {

DriverResult WINAPI BuildAndExecSQLQuery(void *, void *, void *, void *, void *, void *, void *,
                                         void *, void *, void *);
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

}  // extern "C"

#endif
