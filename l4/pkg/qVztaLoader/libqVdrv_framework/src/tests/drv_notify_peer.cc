// A driver task for the notification test: the framework's drel_notify_ree
// once, over the file service it was given. Ends with 0 when the call
// succeeded, 1 when it failed.
#include "drel_api.h"
#include "tee_ta_api.h"

// What a driver TA image and libqVzta would supply.
extern "C" {
drel_drv_desc drel_drv_module = {"notify_drv", 0x1A, nullptr, nullptr, nullptr, nullptr, nullptr};
ta_cfg const *_ta_cfg = nullptr;
TEE_UUID zta_uuid;
TEE_Identity tee_secure_info;
}

int main() { return drel_notify_ree() == 0 ? 0 : 1; }
