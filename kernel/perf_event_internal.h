// What the parts of the performance-event core share: the per-CPU contexts, the clock, context
// references, scheduling on and off the counters, the ring writer and the software back ends.
#pragma once

#include <quorv/percpu.h>
#include <quorv/perf_event.h>

struct task_struct;
struct perf_event_context;

extern "C" {
extern atomic_t nr_events, nr_comm_events, nr_task_events;
extern int perf_reserved_percpu, perf_overcommit;

// The CPU's nanosecond clock.
u64 perf_clock(void);
void get_ctx(perf_event_context *ctx);
void put_ctx(perf_event_context *ctx);
// Drops the clone link: the context may diverge from its siblings from now on.
void unclone_ctx(perf_event_context *ctx);
void __perf_event_init_context(perf_event_context *ctx, task_struct *task);
// The task's context with a reference held, or null.
perf_event_context *perf_lock_task_context(task_struct *task, unsigned long *flags);

// ---- Scheduling (perf_event_sched.cpp) ------------------------------------------------------
void update_context_time(perf_event_context *ctx);
void update_event_times(perf_event *event);
void update_group_times(perf_event *leader);
void list_add_event(perf_event *event, perf_event_context *ctx);
void list_del_event(perf_event *event, perf_event_context *ctx);
void perf_install_in_context(perf_event_context *ctx, perf_event *event, int cpu);
void perf_event_enable(perf_event *event);
void perf_event_disable(perf_event *event);
void perf_event_remove_from_context(perf_event *event);
// Brings the count and times up to date (an active event is read where it runs).
void perf_event_read(perf_event *event);
void __perf_event_disable(void *info);
// On the context's CPU: the event off its counters and out of the context.
void __perf_event_remove_from_context(void *info);
// Runs func on the CPU the task last ran on; returns whether it ran.
bool task_oncpu_call(task_struct *task, void (*func)(void *), void *info);
void perf_event_task_sched_out_ctx(perf_event_context *ctx, perf_cpu_context *cpuctx);
void perf_event_enable_on_exec(task_struct *task);
void perf_event_reset(perf_event *event);

// ---- Objects (perf_event.cpp) ----------------------------------------------------------------
perf_event *perf_event_alloc(perf_event_attr *attr, int cpu, perf_event_context *ctx,
			     perf_event *group_leader, perf_event *parent_event, int gfp);
void free_event(perf_event *event);
// The bytes a read in the event's format takes.
int perf_event_read_size(perf_event *event);
u64 primary_event_id(perf_event *event);
// Brings the event and its inherited copies up to date, each on its CPU: no spinlock held.
void perf_event_read_line(perf_event *event);
// The count plus the inherited copies' counts, as last brought up to date.
u64 perf_event_count_value(perf_event *event);
void perf_pending_queue(perf_pending_entry *entry, void (*func)(perf_pending_entry *));
void perf_pending_event(perf_pending_entry *entry);

// ---- Rings and records (perf_event_output.cpp) ---------------------------------------------
void perf_event_wakeup(perf_event *event);
void perf_event_output(perf_event *event, int nmi, perf_sample_data *data, pt_regs *regs);
void perf_log_throttle(perf_event *event, int enable);
void perf_output_copy(perf_output_handle *handle, const void *buf, unsigned int len);
void perf_output_read(perf_output_handle *handle, perf_event *event);
// The exit record of the task to its context's and this CPU's events.
void perf_event_task_exit_record(task_struct *task, perf_event_context *ctx);
void perf_event_read_event(perf_event *event, task_struct *task);
extern const struct file_operations perf_fops;
struct vm_area_struct;
struct poll_table_struct;
int perf_mmap(file *filp, vm_area_struct *vma);
unsigned int perf_poll(file *filp, poll_table_struct *wait);
int perf_fasync(int fd, file *filp, int on);

// ---- Software and tracepoint back ends (perf_event_sw.cpp) ----------------------------------
// The back end of a software or tracepoint event, or an error pointer.
const struct pmu *sw_perf_event_init(perf_event *event);
const struct pmu *tp_perf_event_init(perf_event *event);
void perf_ctx_adjust_freq(perf_event_context *ctx);
bool is_software_event(const perf_event *event);
int __perf_event_overflow(perf_event *event, int nmi, int throttle, perf_sample_data *data,
			  pt_regs *regs);
}
