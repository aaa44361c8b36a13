// The daemon's client of the vendor exception service (IOxu "OXU"): the
// daemon may not write vendor properties or vendor data files itself, so it
// asks that service for both. A missing service is not an error for the
// callers: commands are dropped and copies report -1.
#ifndef OXU_VENDOR_SERVICE_H_
#define OXU_VENDOR_SERVICE_H_

#include <string>

// Passes text (mostly "name=value" of a vendor property) to the service;
// 0 when it was handed over, -1 when there is no service or the call failed.
int send_service(const std::string& text);

// Hands source (opened read-write here) to the service, which copies it to
// destination in the vendor data area. 0 when handed over, else -1.
int hangCopyData(const char* source, const char* destination);

// Publishes the system property name on the vendor side once (command 24):
// nothing when the vendor property already holds a value.
void oxd_set_vendor_prop(const char* name);

// Tells the vendor side that the daemon's status changed (command 25).
void oxu_callback_to_client();

#endif  // OXU_VENDOR_SERVICE_H_
