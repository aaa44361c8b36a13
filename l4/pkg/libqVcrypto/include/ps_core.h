/* Result codes, key kinds and base types of the MatrixSSL-style interface
 * that the library exports and that the TEE services call by name. */
#ifndef QV_PS_CORE_H
#define QV_PS_CORE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint16_t psSize_t;
typedef struct psPool psPool_t; /* memory pools are not used; always pass NULL */

#define PS_SUCCESS 0
#define PS_FAILURE (-1)
#define PS_FAIL PS_FAILURE
#define PS_ARG_FAIL (-6)
#define PS_PLATFORM_FAIL (-7)
#define PS_MEM_FAIL (-8)
#define PS_LIMIT_FAIL (-9)
#define PS_UNSUPPORTED_FAIL (-10)
#define PS_DISABLED_FEATURE_FAIL (-11)
#define PS_PROTOCOL_FAIL (-12)
#define PS_TIMEOUT_FAIL (-13)
#define PS_INTERRUPT_FAIL (-14)
#define PS_PENDING (-15)
#define PS_EAGAIN (-16)
#define PS_OUTPUT_LENGTH (-17)
#define PS_HOSTNAME_RESOLUTION (-18)
#define PS_CONNECT (-19)
#define PS_INSECURE_PROTOCOL (-20)
#define PS_VERIFICATION_FAILED (-21)

#define PS_TRUE 1
#define PS_FALSE 0

/* Key kinds. */
#define PS_NOKEY 0
#define PS_RSA 1
#define PS_ECC 2
#define PS_DH 3

#ifdef __cplusplus
}
#endif

#endif
