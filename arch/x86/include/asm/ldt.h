// Descriptors user programs define: the user_desc record of modify_ldt and set_thread_area,
// and the sizes of the local descriptor table.
#pragma once

#include <quorv/compiler.h>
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

#include <asm/desc_defs.h>

extern "C" {
struct task_struct;

// The descriptor a user_desc asks for: always privilege 3, a code or data segment.
void fill_ldt(desc_struct *desc, const user_desc *info);
// The inverse, for slot idx.
void fill_user_desc(user_desc *info, int idx, const desc_struct *desc);
// True for the request that clears a slot.
bool ldt_empty(const user_desc *info);

// Thread-local descriptors (GDT slots 6 to 8). idx -1: the entry_number of the record, and
// with can_allocate a free slot when that is -1 too (written back to the record).
int do_set_thread_area(task_struct *p, int idx, user_desc __user *u_info, int can_allocate);
int do_get_thread_area(task_struct *p, int idx, user_desc __user *u_info);
// Installs n records from slot idx on; loads them at once when p is the current task.
void set_tls_desc(task_struct *p, int idx, const user_desc *info, int n);
}

struct mm_struct;
struct mm_context_t;

extern "C" {
// The local descriptor table of an address space, grown to hold at least mincount entries
// (in steps of 512); with reload, loaded on every CPU running the space. 0 or -ENOMEM.
int alloc_ldt(mm_context_t *pc, int mincount, int reload);
// Fork: the new space starts with a copy of the current space's table.
// The table goes with its space.
// Cross-CPU call: reloads the table when mm (an mm_struct *) is this CPU's active space.
void flush_ldt(void *mm);
// Loads pc's table on this CPU.
void load_LDT(mm_context_t *pc);
}
