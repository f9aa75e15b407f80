// The timer wheel: one-shot callbacks at a value of jiffies, one wheel per CPU, and the
// per-tick bookkeeping the tick code calls.
#pragma once

#include <quorv/jiffies.h>
#include <quorv/list.h>
#include <quorv/notifier.h>
#include <quorv/types.h>

// Wheel geometry: 256 slots of one jiffy, then four levels of 64 slots.
#define TVN_BITS 6
#define TVR_BITS 8
#define TVN_SIZE (1 << TVN_BITS)
#define TVR_SIZE (1 << TVR_BITS)
#define TVN_MASK (TVN_SIZE - 1)
#define TVR_MASK (TVR_SIZE - 1)
// Bit 0 of a timer's base: the timer never wakes an idle CPU by itself.
#define TBASE_DEFERRABLE_FLAG 0x1UL
// How far ahead the tickless idle code may look.
#define NEXT_TIMER_MAX_DELTA ((1UL << 30) - 1)

extern "C" {
struct tvec_base;

struct timer_list {
	list_head entry;  // next is null while the timer is not pending
	unsigned long expires;
	void (*function)(unsigned long);
	unsigned long data;
	tvec_base *base;  // the owning wheel | TBASE_DEFERRABLE_FLAG
	void *start_site;
	char start_comm[16];
	int start_pid;
};

extern struct tvec_base boot_tvec_bases;
extern int sysctl_timer_migration;

void init_timer_key(timer_list *timer);
void init_timer_deferrable_key(timer_list *timer);
void add_timer(timer_list *timer);
int mod_timer(timer_list *timer, unsigned long expires);
int mod_timer_pinned(timer_list *timer, unsigned long expires);
int mod_timer_pending(timer_list *timer, unsigned long expires);
void add_timer_on(timer_list *timer, int cpu);
int del_timer(timer_list *timer);
int try_to_del_timer_sync(timer_list *timer);
int del_timer_sync(timer_list *timer);

unsigned long __round_jiffies(unsigned long j, int cpu);
unsigned long __round_jiffies_relative(unsigned long j, int cpu);
unsigned long round_jiffies(unsigned long j);
unsigned long round_jiffies_relative(unsigned long j);
unsigned long __round_jiffies_up(unsigned long j, int cpu);
unsigned long __round_jiffies_up_relative(unsigned long j, int cpu);
unsigned long round_jiffies_up(unsigned long j);
unsigned long round_jiffies_up_relative(unsigned long j);

unsigned long get_next_timer_interrupt(unsigned long now);
void update_process_times(int user_tick);
void run_local_timers(void);
void init_timers(void);
// The CPU notifier: prepares a CPU's wheel, and moves a dead CPU's timers to this one.
int timer_cpu_notify(notifier_block *self, unsigned long action, void *hcpu);
extern notifier_block timers_nb;
}

#define init_timer(timer) init_timer_key(timer)
#define init_timer_deferrable(timer) init_timer_deferrable_key(timer)

inline void setup_timer(timer_list *timer, void (*function)(unsigned long), unsigned long data)
{
	init_timer_key(timer);
	timer->function = function;
	timer->data = data;
}

inline int timer_pending(const timer_list *timer) { return timer->entry.next != nullptr; }
