/* TZ_vfs and TZ_reetime, the gate's services for the normal world's file
 * page and clock: one request word each, label 0. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

enum tz_vfs_op {
  /* Answer label 0: page address low, high, size, 0; label 19 (no words)
   * while the normal world has not announced its page. */
  TZ_VFS_OP_GET_PAGE = 1,
  /* Carry out the request written into the page; answer label 0, word 0. */
  TZ_VFS_OP_CALL = 2,
};

enum {
  TZ_VFS_LABEL_NOT_ANNOUNCED = 19,
};

#ifdef __cplusplus
}
#endif
