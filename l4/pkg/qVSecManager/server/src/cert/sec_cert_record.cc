/*
 * Frees a record's DER buffer and leaves its type at zero, meaning empty.
 */
#include "sec_cert_record.h"

#include <stdlib.h>
#include <string.h>

void sec_cert_record_clear(Sec_cert_record *record) {
  if (!record) return;
  free(record->der);
  memset(record, 0, sizeof *record);
}
