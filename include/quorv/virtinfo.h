// The virtinfo chains: container code rewrites what core paths report or allow by answering
// numbered events. A call takes no lock; registration and removal pay for that instead.
#pragma once

#include <quorv/notifier.h>
#include <quorv/semaphore.h>
#include <quorv/percpu.h>
#include <quorv/smp.h>
#include <quorv/sysinfo.h>
#include <quorv/types.h>

#define VITYPE_GENERAL 0
#define VITYPE_FAUDIT 1
#define VITYPE_QUOTA 2
#define VITYPE_SCP 3
#define VIRT_TYPES 4

// A block's result: bits 0 and 1 mean what the event says; NOTIFY_STOP_MASK ends the walk
// and is cleared from what the caller sees.
#define VIRTINFO_MAX_CPUS 32

extern "C" {
struct vnotifier_block {
	int (*notifier_call)(vnotifier_block *self, unsigned long event, void *data, int old_ret);
	vnotifier_block *next;
	int priority;  // higher runs first
};

// Counters of one start CPU: entry counts calls started there, exit[d] those of them that
// finished on CPU d. Each counter has one writer CPU.
struct virtinfo_cnt_struct {
	u32 exit[VIRTINFO_MAX_CPUS];
	u32 entry;
};
static_assert(sizeof(virtinfo_cnt_struct) == 33 * 4);
static_assert(NR_CPUS <= VIRTINFO_MAX_CPUS);

DECLARE_PER_CPU(virtinfo_cnt_struct, virtcnt);

extern vnotifier_block *virtinfo_chain[VIRT_TYPES];
// Serialises registration and removal.
extern semaphore virtinfo_sem;

void virtinfo_notifier_register(int type, vnotifier_block *nb);
// For callers that already hold virtinfo_sem.
void __virtinfo_notifier_register(int type, vnotifier_block *nb);
// Waits until no call that could still see nb is running; may sleep.
void virtinfo_notifier_unregister(int type, vnotifier_block *nb);
// The last block's result with the stop bit cleared; 0 on an empty chain.
int virtinfo_notifier_call(int type, unsigned long event, void *data);
}

// Events of the general chain.
// /proc/meminfo asks the container hooks for the reader's figures. Bit 1 of the answer hides
// the file, bit 0 prints the short form from the record.
#define VIRTINFO_MEMINFO 0
#define VIRTINFO_ENOUGHMEM 1    // may this many pages be committed?
#define VIRTINFO_DOFORK 2       // a fork begins
#define VIRTINFO_EXIT 3
#define VIRTINFO_DOEXECVE 4
#define VIRTINFO_DOFORKRET 5    // the child is built
#define VIRTINFO_DOFORKPOST 6   // the fork ends
#define VIRTINFO_EXITMMAP 8     // an address space is released
#define VIRTINFO_EXECMMAP 9
#define VIRTINFO_OUTOFMEM 10    // an OOM situation
// A hook may rewrite the sysinfo record (result bit 1: keep it as left).
#define VIRTINFO_SYSINFO 12
// A task is moved to a new top-level beancounter (data: the beancounter).
#define VIRTINFO_NEWUBC 13

extern "C" struct meminfo {
	sysinfo si;  // the global figures, pages in units of si.mem_unit
	unsigned long active, inactive;
	unsigned long cache, swapcache;
	unsigned long committed_space;
	unsigned long allowed;
	unsigned long vmalloc_total, vmalloc_used, vmalloc_largest;
};
