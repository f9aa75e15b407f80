// The OOM killer: choosing a process to kill when memory cannot be had, and killing it.
#pragma once

#include <asm/thread_info.h>
#include <quorv/bitops.h>
#include <quorv/notifier.h>
#include <quorv/sched.h>
#include <quorv/types.h>

// oom_adj of a process: never kill it; otherwise a power-of-two scale of its score.
#define OOM_DISABLE (-17)
#define OOM_ADJUST_MIN (-16)
#define OOM_ADJUST_MAX 15

// The task asked to be killed first when memory runs out.
#define PF_OOM_ORIGIN 0x00080000

extern "C" {
struct zonelist;
struct task_struct;
struct notifier_block;
struct user_beancounter;
struct ctl_table;

// vm sysctls: 1 = panic instead of killing when the whole system is out of memory, 2 = always.
extern int sysctl_panic_on_oom;
extern int sysctl_oom_kill_allocating_task;
extern int sysctl_oom_dump_tasks;
// Their entries in the vm directory.
extern ctl_table vm_oom_sysctls[];

void out_of_memory(zonelist *zonelist, gfp_t gfp_mask, int order);
// 1 when the zones of the request were free to be locked for one kill (and now are), 0
// when another task is already killing for one of them.
int try_set_zone_oom(zonelist *zonelist, gfp_t gfp_mask);
void clear_zonelist_oom(zonelist *zonelist, gfp_t gfp_mask);
// A page fault ran out of memory: free some by a kill; the task then retries the access.
void pagefault_out_of_memory(void);

// Called before any kill; each callee adds the pages it freed to the count it is given.
extern blocking_notifier_head oom_notify_list;
int register_oom_notifier(notifier_block *nb);
int unregister_oom_notifier(notifier_block *nb);

// The score of a process: the larger, the sooner it is killed.
unsigned long badness(task_struct *p, unsigned long uptime);
// The process to kill (beancounter null: the whole system), null for none, or
// OOM_TASK_DYING when a victim is still exiting. Called with tasklist_lock held for reading.
task_struct *select_bad_process(user_beancounter *ub);
// 0 when the victim or one of its children was killed (or an exiting victim marked).
int oom_kill_process(task_struct *p, gfp_t gfp_mask, int order, const char *message);
// 0 killed, 1 not (no address space, or never to be killed).
int oom_kill_task(task_struct *p);
void __oom_kill_task(task_struct *p, int verbose);
void __out_of_memory(gfp_t gfp_mask, int order);
}

// The answer of select_bad_process that a victim is already on its way out.
#define OOM_TASK_DYING ((task_struct *)-1L)

// The task was chosen as a victim and is on its way out.
inline bool oom_task_memdie(task_struct *p) { return test_bit(THR_MEMDIE, &task_thread_info(p)->flags); }
// Asks the notifier chain to free memory first; true when something was freed.
inline bool oom_notify_freed(void)
{
	unsigned long freed = 0;
	blocking_notifier_call_chain(&oom_notify_list, 0, &freed);
	return freed > 0;
}
