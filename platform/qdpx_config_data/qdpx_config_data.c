/* Stand-in for the config-data library: ten 56-byte configuration entries
 * (see README.md). */
#include <stdint.h>

#define E(i) \
  {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, (i), 0x00 + (i), 0x50, 0, 0, 0, 0, 0, 0, 'c', 'f', 'g', '-', '0' + (i)}

uint32_t g_cfgNum = 10;
uint8_t g_cfgCtrl[10][56] = {E(0), E(1), E(2), E(3), E(4), E(5), E(6), E(7), E(8), E(9)};
