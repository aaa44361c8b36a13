// The request/answer protocol with a reporting client: the daemon asks for
// one item at a time with a 24-byte oxd_cmd_record and writes what the
// client answers into the package's main text file.
#ifndef OXU_CLIENT_DATA_PROTOCOL_H_
#define OXU_CLIENT_DATA_PROTOCOL_H_

#include <cstddef>
#include <cstdint>

#include "report_record.h"

inline constexpr uint32_t kModulePayloadLimit = 2097152;  // command 4
inline constexpr uint32_t kPayloadLimit = 131072;         // every other answer

// One request for item `command` and its handling; prefix and suffix frame
// the answer (or its fallback) in the main file.
int oxd_report_dump_cmd(oxd_report_record* record, int main_fd, int connection, uint32_t command,
                        const char* prefix, const char* suffix);
// Asks the client for its process text; 0 when buffer was filled, else -1.
int get_process_name_by_sfd(char* buffer, size_t size, int connection);
// Reads wanted bytes into buffer and drops the rest of the announced
// length; 0, or -1 on time-out, end of stream or error. The time-out is 30
// waits of 100 ms with no byte in a row, or the client session's deadline
// (client_session.h), whichever comes first.
int safe_read_and_discard(int connection, void* buffer, size_t wanted, size_t announced);
// Creates "<db_path>/<name>" and hands its descriptor to the client, then
// waits for the client's acknowledgement.
void notify_client_dump(int connection, const oxd_report_record* record, const char* name);

#endif  // OXU_CLIENT_DATA_PROTOCOL_H_
