// The OOM killer, as the page allocator calls it.
#pragma once

#include <quorv/types.h>

// oom_adj of a process: never kill it; otherwise a power-of-two scale of its score.
#define OOM_DISABLE (-17)
#define OOM_ADJUST_MIN (-16)
#define OOM_ADJUST_MAX 15

extern "C" {
struct task_struct;
struct zonelist;

// The kill score of a process, given the uptime in seconds.
unsigned long badness(task_struct *p, unsigned long uptime);

void out_of_memory(zonelist *zonelist, gfp_t gfp_mask, int order);
// 1 when the zones of the request were free to be locked for one kill (and now are), 0
// when another task is already killing for one of them.
int try_set_zone_oom(zonelist *zonelist, gfp_t gfp_mask);
void clear_zonelist_oom(zonelist *zonelist, gfp_t gfp_mask);
// A page fault ran out of memory: free some by a kill; the task then retries the access.
void pagefault_out_of_memory(void);
}
