// Device sessions on partition gates and the partitions' shared buffers.
#include <tvm_dev.h>
#include <tvm_object.h>

#include <cstring>

#include "sst_client_priv.h"

// One record for each session Sst_Open accepted, looked up by session number.
// Sst_Open_Current_Cap_Space adds the mapping later; until then addr is 0, which means no buffer.
sst_req_entry sst_req[SST_REQ_MAX];
uint8_t sst_req_count;
// 512 bytes until Sst_Get_Current_Cap_Space_Info first succeeds. That call sets it from the
// queried partition, and the value then bounds block transfers on whichever session comes next.
uint32_t RPMB_MAX_PAGE_SIZE = 0x200;

namespace sst {

// pck serves both directions: tvm_op_dev leaves the reply in the pack that held the request. The
// server's status is not judged here, so a return of 0 can still come with a refusal in
// reply->status.
int exchange(unsigned long session, dev_msg *request, dev_msg *reply_msg, sst_reply *reply) {
  dev_pck pck;
  int r = assemble_dev_msg(*request, &pck);
  if (r != 0) {
    SST_ERR("assemble dev msg failed,errno %#x.", r);
    return r;
  }
  r = tvm_op_dev(session, &pck, 0);
  if (r != 0) {
    SST_ERR("get event opdev failed,errno %#x.", r);
    return r;
  }
  r = disassemble_dev_msg(&reply_msg->head, &reply_msg->body, pck);
  if (r != 0) {
    SST_ERR("disassemble dev msg failed,errno %#x.", r);
    return r;
  }
  r = sst_decode_reply(reply_msg, reply);
  if (r != 0) SST_ERR("reply without status,errno %#x.", r);
  return r;
}

sst_req_entry *shared_buffer_of(unsigned long session) {
  // The result points into sst_req itself, so it must not be used after Sst_Close has cleared the
  // record.
  for (sst_req_entry &e : sst_req)
    if (e.in_use && e.session == session && e.addr) return &e;
  return nullptr;
}

}  // namespace sst

namespace {

// Requests 1 and 2: the reply must repeat the opcode.
int common_request(unsigned long session, uint8_t opcode, uint8_t caps, dev_msg *reply_msg, sst_reply *reply) {
  dev_msg req;
  sst_encode_request(&req, caps, opcode, SST_LEVEL_L1, nullptr, 0);
  int r = sst::exchange(session, &req, reply_msg, reply);
  if (r != 0) return r;
  if (reply->opcode != opcode) {
    SST_ERR("current opcode %#x not equal %#x.", reply->opcode, opcode);
    return -1;
  }
  if (reply->status < 0)
    SST_ERR("operation failed,errno %#x.", reply->status);
  else
    SST_LOG(1, "operation ok.");
  return reply->status;
}

}  // namespace

extern "C" {

int Sst_Open(const char *name, unsigned long *dev, unsigned long *session) {
  if (!name || !dev || !session) return -22;
  int r = tvm_get(dev, name, 0);
  if (r != 0) {
    SST_ERR("get an invalid its dev,errno %#x.", r);
    return -1;
  }
  r = tvm_lookup(*dev);
  if (r != 0) {
    SST_ERR("find dev_cap failed,errno %#x.", r);
    return -1;
  }
  r = tvm_open_dev(*dev, session);
  // Passed on unchanged so that a caller can tell this state from the other failures of opening,
  // which become -1.
  if (r == TVM_DEV_NOT_READY) return r;
  if (r != 0) {
    SST_ERR("open device failed,errno %#x.", r);
    return -1;
  }
  // Takes the first free slot. The memset removes what an earlier session left there, such as an
  // addr that shared_buffer_of would take for a mapping.
  for (sst_req_entry &e : sst_req) {
    if (e.in_use) continue;
    std::memset(&e, 0, sizeof e);
    std::memcpy(e.name, name, strnlen(name, SST_REQ_NAME_LEN));
    e.in_use = 1;
    e.dev = *dev;
    e.session = *session;
    ++sst_req_count;
    return 0;
  }
  SST_ERR("not enough server space left on device, you want %#x.", sst_req_count);
  // The session cannot be recorded: end it, else the partition stays busy.
  tvm_close_dev(*dev, *session);
  return -28;
}

int Sst_Close(unsigned long dev, unsigned long session) {
  for (sst_req_entry &e : sst_req) {
    if (!e.in_use || e.session != session) continue;
    // The buffer is unmapped while the record still knows ds and addr. If that fails, record and
    // session both stay, so the close can be tried again.
    if (e.addr) {
      int r = tvm_ds_ctrl(e.ds, e.addr, 0);
      if (r != 0) {
        SST_ERR("sst client destroy dataspace failed,errno %#x.", r);
        return r;
      }
    }
    std::memset(&e, 0, sizeof e);
    --sst_req_count;
    break;
  }
  // A session without a record skips the loop's work and is still closed here.
  int r = tvm_close_dev(dev, session);
  if (r != 0) {
    SST_ERR("close device failed,errno %#x.", r);
    return -1;
  }
  SST_LOG(1, "close device ok.");
  return 0;
}

int Sst_Get_Current_Cap_Space_Info(unsigned long session, sst_cap_space_info *info) {
  if (!info) {
    SST_ERR("ds info invalid.");
    return -22;
  }
  dev_msg reply_msg;
  sst_reply reply;
  int r = common_request(session, SST_OP_GET_INFO, 0, &reply_msg, &reply);
  if (r != 0) {
    SST_ERR("sst get current cap space info failed,errno %#x.", r);
    return r;
  }
  // Checked before the copy, which would otherwise read past the end of the received payload.
  if (reply.payload_len < sizeof(sst_info_payload)) {
    SST_ERR("short cap space info reply, %#zx bytes.", reply.payload_len);
    return SST_E_NO_REPLY;
  }
  sst_info_payload p;
  std::memcpy(&p, reply.payload, sizeof p);
  info->level = p.level;
  info->size = p.size;
  info->access = p.access;
  info->blocks = p.blocks;
  info->max_wr_blocks = p.max_wr_blocks;
  SST_LOG(1, "cap priority level %#x.", info->level);
  SST_LOG(1, "size %#x.", info->size);
  SST_LOG(1, "rw flag %#x.", info->access);
  SST_LOG(1, "total block number %#x.", info->blocks);
  SST_LOG(1, "rpmb max wr size %#lx.", (unsigned long)info->max_wr_blocks);
  // The limit is counted in 256-byte blocks: 2 gives 512, 0 is treated as one block, and 20 is cut
  // to 16, in *info as well, for 4096.
  if (info->max_wr_blocks == 0) {
    RPMB_MAX_PAGE_SIZE = 256;
  } else if (info->max_wr_blocks > 16) {
    info->max_wr_blocks = 16;
    RPMB_MAX_PAGE_SIZE = 4096;
  } else {
    RPMB_MAX_PAGE_SIZE = 256 * info->max_wr_blocks;
  }
  return 0;
}

int Sst_Open_Current_Cap_Space(unsigned long session, sst_cap_space *space) {
  if (!space) return -22;
  bool map = space->map != 0;
  dev_msg reply_msg;
  sst_reply reply;
  int r = common_request(session, SST_OP_OPEN_CAP_SPACE, map ? 1 : 0, &reply_msg, &reply);
  if (r != 0) {
    SST_ERR("sst common work failed,errno %#x.", r);
    return r;
  }
  if (!map) return 0;
  unsigned long pd = 0;
  if (int g = tvm_get(&pd, "Current_PD", 0); g != 0) SST_ERR("get cap failed,errno %#x.", g);
  // Mapping needs the dataspace capability from the reply; with none received, sel[0] names
  // nothing to map.
  if (reply.caps < 1) {
    SST_ERR("attatch ds failed,errno %#x.", -3);
    return -3;
  }
  unsigned long ds = reply_msg.head.sel[0], addr = 0, size = 0;
  r = tvm_create_ds(&ds, pd, &addr, &size, 0);
  if (r != 0) {
    SST_ERR("attatch ds failed,errno %#x.", r);
    return r;
  }
  SST_LOG(1, "*addr %lx,ds size %#lx.", addr, size);
  bool recorded = false;
  // The new mapping already exists when the old one is released, so the two addresses differ and
  // the record moves from one to the other.
  for (sst_req_entry &e : sst_req) {
    if (!e.in_use || e.session != session) continue;
    // A buffer mapped before for this session would stay mapped for good.
    if (e.addr && e.addr != addr) tvm_ds_ctrl(e.ds, e.addr, 0);
    e.ds = ds;
    e.addr = addr;
    e.size = size;
    recorded = true;
  }
  if (!recorded) {
    // Only sessions of Sst_Open have a record to keep the buffer in.
    SST_ERR("no session record for %#lx.", session);
    tvm_ds_ctrl(ds, addr, 0);
    return -22;
  }
  return 0;
}

// Does nothing to the buffer: a mapping made by Sst_Open_Current_Cap_Space lasts until Sst_Close
// removes it.
int Sst_Close_Current_Cap_Space(unsigned long, sst_cap_space *) { return 0; }
int Sst_Read_Current_Cap_Space(unsigned long, sst_cap_space *) { return 0; }
int Sst_Write_Current_Cap_Space(unsigned long, sst_cap_space *) { return 0; }

}  // extern "C"
