/*
 * System property calls of the device's C library, served on the host by the
 * project's file-backed property store (see platform/android/README.md).
 */
#ifndef QV_SYS_SYSTEM_PROPERTIES_H
#define QV_SYS_SYSTEM_PROPERTIES_H

#include <stdbool.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Longest name the fixed-size calls accept, and the value buffer size of the
 * fixed-size calls (91 characters and the terminating NUL). */
#define PROP_NAME_MAX 32
#define PROP_VALUE_MAX 92

typedef struct prop_info prop_info;

/* Handle of an existing property, or NULL when it is not set. Handles live
 * for the life of the process. */
const prop_info* __system_property_find(const char* name);

/* Calls callback with the current name, value and serial of pi. */
void __system_property_read_callback(
    const prop_info* pi,
    void (*callback)(void* cookie, const char* name, const char* value, uint32_t serial),
    void* cookie);

/* Copies the value into value (PROP_VALUE_MAX bytes; longer read-only values
 * are cut at 91 characters) and returns its length; 0 and "" when unset. */
int __system_property_get(const char* name, char* value);

/* Legacy form: copies name and value; returns the value's length. */
int __system_property_read(const prop_info* pi, char* name, char* value);

/* 0 on success, -1 when refused (bad name, value too long, ro.* already set)
 * or when the store cannot be written. */
int __system_property_set(const char* name, const char* value);

/* Serial of pi; changes whenever the property is set. */
uint32_t __system_property_serial(const prop_info* pi);

/* Serial of the whole store; changes whenever any property is set. */
uint32_t __system_property_area_serial(void);

/* Waits until the serial of pi (of the whole store when pi is NULL) differs
 * from old_serial, or until relative_timeout (NULL: no limit) has passed.
 * Returns true and the new serial on a change, false on time-out. */
bool __system_property_wait(const prop_info* pi, uint32_t old_serial,
                            uint32_t* new_serial_ptr,
                            const struct timespec* relative_timeout);

/* Calls propfn for every property; 0 on success, -1 when no store exists. */
int __system_property_foreach(void (*propfn)(const prop_info* pi, void* cookie),
                              void* cookie);

#ifdef __cplusplus
}
#endif

#endif /* QV_SYS_SYSTEM_PROPERTIES_H */
