// Operations of a TA's control gate "tee_server": message label 0, the
// operation number in word 0, the result in the reply label.
#pragma once

enum Zta_ctrl_op {
  ZTA_CTRL_OP_QUIT = 0,
  ZTA_CTRL_OP_GET_SHM = 1,
  ZTA_CTRL_OP_RELEASE_SHM = 2,
  ZTA_CTRL_OP_OPEN_SESSION = 3,
  ZTA_CTRL_OP_INVOKE = 4,
  ZTA_CTRL_OP_CLOSE_SESSION = 5,
};
