/* For tests: storage requests and their replies as they travel (packed
 * device messages: header, length, data, in hexadecimal), the one table the
 * client's encoder and the server are both checked against. In a reply,
 * "." stands for any digit (values that depend on the partition or key),
 * "K" for the partition's key bytes. */
#pragma once

namespace sst_wire {

struct Row {
  char const *what;
  char const *partition; /* the partition the server test sends it to */
  unsigned char caps;    /* receive windows the request offers */
  unsigned char opcode, level;
  char const *payload;   /* after opcode and level */
  char const *request;   /* the packed request */
  long label;            /* the reply's label */
  char const *reply;     /* the packed reply, "-" for none */
  unsigned reply_caps;
};

/* Partitions of the test table: "sst_other" is a file partition of size 0,
 * "sst_l1_client" an RPMB partition of 0x28 blocks, "tee_00" a file
 * partition whose name is the root key's label. */
static const Row kRows[] = {
    {"request 1 on an RPMB partition", "sst_l1_client", 0, 0x01, 0x80, "", "00020180", 0,
     "0013010000000080002800000528000000........", 0},
    {"request 1 echoes the level of a file partition", "sst_other", 0, 0x01, 0x40, "", "00020140", 0,
     "0013010000000040000000000500000000........", 0},
    {"request 1 with a level refused", "sst_other", 0, 0x01, 0x33, "", "00020133", 0, "000501feffffff", 0},
    {"request 2 with a capability", "sst_other", 1, 0x02, 0x40, "", "01020240", 0, "01050200000000", 1},
    {"request 2 without a capability", "sst_other", 0, 0x02, 0x40, "", "00020240", 0, "00050200000000", 0},
    {"a failed request 2 announces no capability", "sst_other", 1, 0x02, 0x33, "", "01020233", 0,
     "000502feffffff", 0},
    {"request 33 for a 32-byte key", "sst_other", 0, 0x21, 0x40, "20", "0003214020", 0,
     "0027210000000040" "20" "KKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKKK", 0},
    {"request 33 above 64 bytes", "sst_other", 0, 0x21, 0x40, "41", "0003214041", 0, "000521feffffff", 0},
    {"request 33 for the root key's label", "tee_00", 0, 0x21, 0x40, "20", "0003214020", 0, "000521feffffff",
     0},
    {"request 33 on an RPMB partition", "sst_l1_client", 0, 0x21, 0x40, "20", "0003214020", 0,
     "000521feffffff", 0},
    {"request 64 with the RPMB level", "sst_other", 0, 0x40, 0x80, "", "00024080", 0, "000540feffffff", 0},
    {"request 64 without a command", "sst_other", 0, 0x40, 0x40, "", "00024040", 0, "000540feffffff", 0},
    {"request 36", "sst_other", 0, 0x24, 0x40, "", "00022440", 0, "0006240000000001", 0},
    {"request 37 of length 0", "sst_other", 0, 0x25, 0x40, "00", "0003254000", 0, "00072500000000" "4000", 0},
    {"request 40 of length 95", "sst_other", 0, 0x28, 0x40, "5f", "000328405f", 0, "000528ffffffff", 0},
    {"request 57 is not served", "sst_other", 0, 0x39, 0x40, "", "00023940", -38, "-", 0},
};

}  // namespace sst_wire
