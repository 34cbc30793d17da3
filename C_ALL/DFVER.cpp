/* Field numbers of an open DBF table: a field number counts from 0 and
 * lies below the field count. */
#define XB_MODULE "C_ALL/DFVER"
#include "dbf.h"

int32_t DbfCheckFieldNumber(int32_t handle, int32_t field_number) {
    if (DbfSelect(handle) != 0) return XB_PASS();
    if (field_number < 0 || field_number >= DbfSelected()->field_count) return XB_FAIL(kErrFieldCount);
    return EngineGetStatus();
}
