// Descriptors user programs define: the user_desc record of modify_ldt and set_thread_area,
// and the sizes of the local descriptor table.
#pragma once

#include <quorv/types.h>
#include <stddef.h>

#define LDT_ENTRIES 8192      // at most this many 8-byte entries
#define LDT_ENTRY_SIZE 8
#define LDT_ENTRIES_PER_STEP 512  // the table grows by this many entries

extern "C" {
struct user_desc {
	unsigned int entry_number;
	unsigned int base_addr;
	unsigned int limit;
	unsigned int seg_32bit : 1;
	unsigned int contents : 2;
	unsigned int read_exec_only : 1;
	unsigned int limit_in_pages : 1;
	unsigned int seg_not_present : 1;
	unsigned int useable : 1;
};
static_assert(sizeof(user_desc) == 16);
static_assert(offsetof(user_desc, limit) == 8);
}

#define MODIFY_LDT_CONTENTS_DATA 0
#define MODIFY_LDT_CONTENTS_STACK 1
#define MODIFY_LDT_CONTENTS_CODE 2
