// SPDX-License-Identifier: MIT
#pragma once

namespace heartbeat {

// Makes the program's relocation read-only range (GNU_RELRO) read-only, as a
// dynamic loader would. A static program has no loader to do it, so without
// this the range stays writable for the life of the process.
void make_relocations_read_only();

}  // namespace heartbeat
