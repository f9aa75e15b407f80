// Performance events: the event and context objects, perf_event_open with its attribute checks,
// reading, the ioctls, release, the tunables and the "perf_events" CPU attributes, CPU hot-plug,
// the per-CPU nesting of counter disables and the work NMI context leaves for later.
#include <asm/irqflags.h>
#include <asm/system.h>
#include <quorv/anon_inodes.h>
#include <quorv/capability.h>
#include <quorv/cpu.h>
#include <quorv/cpu_dev.h>
#include <quorv/cpumask.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/fdtable.h>
#include <quorv/file.h>
#include <quorv/hardirq.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/notifier.h>
#include <quorv/percpu.h>
#include <quorv/perf_event.h>
#include <quorv/pid_namespace.h>
#include <quorv/ptrace.h>
#include <quorv/rculist.h>
#include <quorv/sched.h>
#include <quorv/sched_clock.h>
#include <quorv/slab.h>
#include <quorv/smp.h>
#include <quorv/spinlock.h>
#include <quorv/sprintf.h>
#include <quorv/sysctl.h>
#include <quorv/sysdev.h>
#include <quorv/sysfs.h>
#include <quorv/uaccess.h>

#include "perf_event_internal.h"

extern "C" {
// Opens, reads, controls and frees performance events that user space holds as file descriptors.
// sys_perf_event_open checks the attributes, takes a reference on the CPU's or task's context,
// builds the event in it and publishes the descriptor last; file calls then reach the event
// through private_data. The event takes over that context reference, and free_event drops it. A
// context's mutex holds group membership still, an event's child_mutex holds its inherited copies
// still, and the context's spinlock covers counts and times; they nest in that order.
// perf_event_init has to set up the per-CPU contexts before a CPU-wide event is opened.
DEFINE_PER_CPU(perf_cpu_context, perf_cpu_context);
// Ceiling for the reservation written through sysfs, and the starting point from which each CPU's
// max_pertask is computed.
int perf_max_events = 1;
int perf_reserved_percpu;
int perf_overcommit = 1;
atomic_t nr_events, nr_mmap_events, nr_comm_events, nr_task_events;
// Above 0, CPU-wide events need CAP_SYS_ADMIN; above 1, so does any event that doesn't exclude the
// kernel. The initial 1 therefore restricts the first kind but not the second.
int sysctl_perf_event_paranoid = 1;
int sysctl_perf_event_mlock = 512;
// Upper bound for a requested sampling frequency, tested at open and again when an ioctl changes
// it. Lowering it leaves the frequencies of events that are already open as they are.
int sysctl_perf_event_sample_rate = 100000;
}

namespace {
// Depth of perf_disable calls on this CPU. Each CPU counts its own, so a disable and its matching
// enable have to run on the same one.
DEFINE_PER_CPU(int, perf_disable_count);
// Serialises the sysfs writers of perf_reserved_percpu and perf_overcommit. Where both are needed
// it is taken outside a context's lock.
DEFINE_SPINLOCK(perf_resource_lock);
atomic64_t perf_event_id;  // the last id handed out

// Pushed from NMI context without locks; taken whole by perf_event_do_pending. A queued
// entry's link is never empty: the last one points at the end mark.
perf_pending_entry pending_end;
DEFINE_PER_CPU(perf_pending_entry *, perf_pending_head);

// ---- Contexts -------------------------------------------------------------------------------

void free_ctx(rcu_head *head) { kfree(container_of(head, perf_event_context, rcu_head)); }

// Returns the CPU's static context with a reference added, or an error pointer. The permission
// test comes first, so an unprivileged caller gets -EACCES even for a CPU number that is out of
// range.
perf_event_context *find_cpu_context(int cpu)
{
	// Any CPU other than -1 is a CPU-wide event, whatever the pid says.
	if (sysctl_perf_event_paranoid > 0 && !capable(CAP_SYS_ADMIN))
		return (perf_event_context *)ERR_PTR(-EACCES);
	if (cpu < 0 || cpu >= NR_CPUS)
		return (perf_event_context *)ERR_PTR(-EINVAL);
	// per_cpu may be applied to this number only after the range test above; an offline CPU is
	// reported as -ENODEV rather than -EINVAL.
	if (!cpu_online((unsigned)cpu))
		return (perf_event_context *)ERR_PTR(-ENODEV);
	perf_event_context *ctx = &per_cpu(perf_cpu_context, cpu).ctx;
	// Pairs with the put_ctx in free_event or in the failed open. The reference set by
	// perf_event_init belongs to no event, so balanced calls never bring this static context down
	// to the kfree in free_ctx.
	get_ctx(ctx);
	return ctx;
}

// Returns the task with a reference the caller must drop, or null if the pid names none. Pid 0
// means the caller itself.
task_struct *find_task(pid_t pid)
{
	if (!pid) {
		get_task_struct(current);
		return current;
	}
	// The lookup and the reference are made in one RCU section; otherwise the task could be freed
	// between being found and being held.
	rcu_read_lock();
	task_struct *task = find_task_by_vpid(pid);
	if (task)
		get_task_struct(task);
	rcu_read_unlock();
	return task;
}

// Returns the task's context with a reference for the caller, creating and installing one if the
// task has none. The task reference from find_task is dropped on every way out; an installed
// context takes its own.
perf_event_context *find_task_context(pid_t pid)
{
	task_struct *task = find_task(pid);
	if (!task)
		return (perf_event_context *)ERR_PTR(-ESRCH);
	perf_event_context *ctx;
	int err = -ESRCH;
	if (task->flags & TASKF_EXITING)
		goto out;
	err = -EACCES;
	if (!ptrace_may_access(task, PTRACE_MODE_READ))
		goto out;
	// Each pass either finds a context or tries to install a new one. When another thread installs
	// first, the next pass picks up that thread's context.
	for (;;) {
		unsigned long flags;
		ctx = perf_lock_task_context(task, &flags);
		if (ctx) {
			// The context is about to gain an event, so its link to the context it was cloned from
			// is cut while its lock is still held.
			unclone_ctx(ctx);
			spin_unlock_irqrestore(&ctx->lock, flags);
			break;
		}
		// A null result from perf_lock_task_context means no lock is held and interrupts are as
		// before, so this allocation may sleep.
		ctx = (perf_event_context *)kzalloc(sizeof(*ctx), GFP_KERNEL);
		err = -ENOMEM;
		if (!ctx)
			goto out;
		__perf_event_init_context(ctx, task);
		// Makes the count 2: the initial reference stands for the task's pointer to the context,
		// this one is for the caller. It is taken before the exchange because others can find the
		// context as soon as it is installed.
		get_ctx(ctx);
		perf_event_context *none = nullptr;
		// Installs only over a null pointer, so a context put there by another thread is never
		// overwritten.
		if (__atomic_compare_exchange_n(&task->perf_event_ctxp, &none, ctx, false,
						__ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
			// The installed context holds the task.
			get_task_struct(task);
			break;
		}
		// No other thread has seen this context, so it needs neither put_ctx nor an RCU wait.
		kfree(ctx);  // lost a race: take the winner's
	}
	put_task_struct(task);
	return ctx;
out:
	put_task_struct(task);
	return (perf_event_context *)ERR_PTR(err);
}

// ---- Attributes -----------------------------------------------------------------------------

int perf_copy_attr(perf_event_attr __user *uattr, perf_event_attr *attr)
{
	*attr = {};
	// Only the fixed first part is checked here. The bytes of a longer structure are fetched one
	// at a time with get_user, which checks each address itself.
	if (!access_ok(VERIFY_READ, uattr, PERF_ATTR_SIZE_VER0))
		return -EFAULT;
	u32 size;
	if (get_user(size, &uattr->size))
		return -EFAULT;
	// Bounds the byte loop below to one page at most.
	if (size > PAGE_SIZE)
		goto err_size;
	// A size of 0 is taken as the first version of the structure.
	if (!size)
		size = PERF_ATTR_SIZE_VER0;
	if (size < PERF_ATTR_SIZE_VER0)
		goto err_size;
	// A newer caller's tail is accepted only when it asks for nothing.
	for (u32 off = PERF_ATTR_SIZE_VER0; off < size; off++) {
		unsigned char c;
		if (get_user(c, (const unsigned char __user *)uattr + off))
			return -EFAULT;
		if (c)
			goto err_size;
	}
	if (copy_from_user(attr, uattr, PERF_ATTR_SIZE_VER0))
		return -EFAULT;
	// The caller's larger size is dropped, since only the first version's bytes were copied.
	attr->size = PERF_ATTR_SIZE_VER0;
	if (attr->type >= PERF_TYPE_MAX || attr->__reserved_1 || attr->__reserved_2 ||
	    attr->__reserved_3)
		return -EINVAL;
	// The maximum is one past the highest flag, so subtracting 1 gives a mask of the known bits.
	// With a maximum of 8, for instance, the mask is 7 and a value with bit 3 set is refused.
	if (attr->sample_type & ~(PERF_SAMPLE_MAX - 1))
		return -EINVAL;
	if (attr->read_format & ~(PERF_FORMAT_MAX - 1))
		return -EINVAL;
	return 0;
// Writes the supported size back so the caller can retry with it. A failure of that write is
// ignored, because -E2BIG is returned either way.
err_size:
	(void)put_user((u32)PERF_ATTR_SIZE_VER0, &uattr->size);
	return -E2BIG;
}

// ---- Reading --------------------------------------------------------------------------------

ssize_t perf_read_one(perf_event *event, u64 read_format, char __user *buf)
{
	// Room for the largest single read: count, time enabled, time running and id. The order in
	// which they are stored is the layout user space sees.
	u64 values[4];
	int n = 0;
	perf_event_read_line(event);
	// A tick since the read may have moved the count on: the count and its times are taken
	// together, under the lock the tick's update takes.
	unsigned long flags;
	spin_lock_irqsave(&event->ctx->lock, flags);
	update_event_times(event);
	values[n++] = perf_event_count_value(event);
	if (read_format & PERF_FORMAT_TOTAL_TIME_ENABLED)
		values[n++] = event->total_time_enabled +
			      atomic64_read(&event->child_total_time_enabled);
	if (read_format & PERF_FORMAT_TOTAL_TIME_RUNNING)
		values[n++] = event->total_time_running +
			      atomic64_read(&event->child_total_time_running);
	spin_unlock_irqrestore(&event->ctx->lock, flags);
	if (read_format & PERF_FORMAT_ID)
		values[n++] = primary_event_id(event);
	// Done after the spinlock is released, since a user copy can fault and sleep.
	if (copy_to_user(buf, values, n * sizeof(u64)))
		return -EFAULT;
	return n * (ssize_t)sizeof(u64);
}

// A group is read with its members kept by the context's mutex and each member's copies by
// its child_mutex: an exiting copy leaves its list under that mutex. Only the holder of the
// context's mutex takes more than one of them, so the order among them does not matter.
void lock_group_children(perf_event *leader)
{
	mutex_lock(&leader->child_mutex);
	perf_event *sub;
	list_for_each_entry(sub, &leader->sibling_list, group_entry)
		mutex_lock(&sub->child_mutex);
}

// The sibling list has to be the one that was locked, so the context's mutex must still be held
// here.
void unlock_group_children(perf_event *leader)
{
	perf_event *sub;
	list_for_each_entry(sub, &leader->sibling_list, group_entry)
		mutex_unlock(&sub->child_mutex);
	mutex_unlock(&leader->child_mutex);
}

ssize_t perf_read_group(perf_event *event, u64 read_format, char __user *buf, size_t count)
{
	// One result per group member. They are collected here under the spinlock and copied out once
	// the locks are gone.
	struct member {
		u64 count;
		u64 id;
	};
	perf_event_context *ctx = event->ctx;
	mutex_lock(&ctx->mutex);
	// Measured again now that no member can join: one that joined since would not fit.
	if (count < (size_t)perf_event_read_size(event)) {
		mutex_unlock(&ctx->mutex);
		return -ENOSPC;
	}
	perf_event *leader = event->group_leader;
	// Stays valid while the context's mutex is held, so the array sized from it fits the group
	// collected below.
	int nr = 1 + leader->nr_siblings;
	member *members = (member *)kmalloc(nr * sizeof(member), GFP_KERNEL);
	if (!members) {
		mutex_unlock(&ctx->mutex);
		return -ENOMEM;
	}
	// Comes before the spinlock because these are sleeping locks, and before the reads because
	// those walk the lists of copies.
	lock_group_children(leader);
	perf_event *sub;
	list_for_each_entry(sub, &leader->sibling_list, group_entry)
		perf_event_read_line(sub);
	perf_event_read_line(leader);
	// The counts and the leader's times from one moment: a tick since the reads may have
	// moved the counts on, under the lock its update takes.
	u64 values[3];
	int n = 0;
	unsigned long flags;
	spin_lock_irqsave(&ctx->lock, flags);
	update_group_times(leader);
	values[n++] = (u64)nr;
	if (read_format & PERF_FORMAT_TOTAL_TIME_ENABLED)
		values[n++] = leader->total_time_enabled;
	if (read_format & PERF_FORMAT_TOTAL_TIME_RUNNING)
		values[n++] = leader->total_time_running;
	int taken = 0;
	members[taken++] = {perf_event_count_value(leader), primary_event_id(leader)};
	list_for_each_entry(sub, &leader->sibling_list, group_entry) {
		// Keeps the walk inside the array even if the list is longer than nr_siblings says.
		if (taken == nr)
			break;
		members[taken++] = {perf_event_count_value(sub), primary_event_id(sub)};
	}
	// Replaces the expected number by the number actually stored, so the header always agrees with
	// the entries that follow.
	values[0] = (u64)taken;
	spin_unlock_irqrestore(&ctx->lock, flags);
	unlock_group_children(leader);
	mutex_unlock(&ctx->mutex);

	ssize_t ret = n * (ssize_t)sizeof(u64);
	int err = copy_to_user(buf, values, (size_t)ret) ? -EFAULT : 0;
	// The header is followed by one entry per member, the leader first. For a leader and one
	// sibling with ids but no times, that is 8 bytes of header and two entries of 16, so 40 bytes
	// are returned.
	for (int i = 0; i < taken && !err; i++) {
		u64 v[2] = {members[i].count, members[i].id};
		int k = (read_format & PERF_FORMAT_ID) ? 2 : 1;
		if (copy_to_user(buf + ret, v, k * sizeof(u64)))
			err = -EFAULT;
		ret += k * (ssize_t)sizeof(u64);
	}
	kfree(members);
	return err ? err : ret;
}

// The size is tested before anything is read, so a short buffer gets -ENOSPC and no partial
// result. The file position is ignored: a repeated read returns the current values again.
ssize_t perf_read(file *filp, char __user *buf, size_t count, loff_t *)
{
	perf_event *event = (perf_event *)filp->private_data;
	// A pinned event that could not get its counters reads as nothing until enabled again.
	if (event->state == PERF_EVENT_STATE_ERROR)
		return 0;
	if (count < (size_t)perf_event_read_size(event))
		return -ENOSPC;
	u64 read_format = event->attr.read_format;
	if (read_format & PERF_FORMAT_GROUP)
		return perf_read_group(event, read_format, buf, count);
	mutex_lock(&event->child_mutex);
	ssize_t ret = perf_read_one(event, read_format, buf);
	mutex_unlock(&event->child_mutex);
	return ret;
}

// ---- Control --------------------------------------------------------------------------------

void perf_event_for_each_child(perf_event *event, void (*func)(perf_event *))
{
	mutex_lock(&event->child_mutex);
	func(event);
	perf_event *child;
	list_for_each_entry(child, &event->child_list, child_list)
		func(child);
	mutex_unlock(&event->child_mutex);
}

// Works on the whole group even when called on a sibling, because it starts from the leader. The
// context's mutex keeps members from joining or leaving during the walk, and each member's
// child_mutex is taken inside it.
void perf_event_for_each(perf_event *event, void (*func)(perf_event *))
{
	perf_event_context *ctx = event->ctx;
	mutex_lock(&ctx->mutex);
	perf_event *leader = event->group_leader;
	perf_event_for_each_child(leader, func);
	perf_event *sibling;
	list_for_each_entry(sibling, &leader->sibling_list, group_entry)
		perf_event_for_each_child(sibling, func);
	mutex_unlock(&ctx->mutex);
}

// Adds to the limit instead of setting it, so repeated calls add up: 3 and then 2 allow 5 in all
// if none was used in between. The limit is raised before the event is enabled so that it doesn't
// start with the old one.
int perf_event_refresh(perf_event *event, int refresh)
{
	// An inherited line would share one limit between unrelated tasks.
	if (event->attr.inherit)
		return -EINVAL;
	__atomic_add_fetch(&event->event_limit.counter, refresh, __ATOMIC_SEQ_CST);
	perf_event_enable(event);
	return 0;
}

// Changes the period or, for an event opened with freq, the frequency. Zero is refused, and so is
// an event that was opened with no sampling value at all.
int perf_event_period(perf_event *event, u64 __user *arg)
{
	if (!event->attr.sample_period)
		return -EINVAL;
	u64 value;
	if (copy_from_user(&value, arg, sizeof(value)))
		return -EFAULT;
	// The value is fetched and checked before the spinlock is taken, because the user copy may
	// sleep.
	if (!value)
		return -EINVAL;
	perf_event_context *ctx = event->ctx;
	int ret = 0;
	unsigned long flags;
	spin_lock_irqsave(&ctx->lock, flags);
	if (event->attr.freq) {
		if (value > (u64)sysctl_perf_event_sample_rate)
			ret = -EINVAL;
		else
			event->attr.sample_freq = value;
	} else {
		// The attribute and the working copy in hw are changed together under the context's lock,
		// so no holder of it sees one without the other.
		event->attr.sample_period = value;
		event->hw.sample_period = value;
	}
	spin_unlock_irqrestore(&ctx->lock, flags);
	return ret;
}

// Redirects the event's output to the event behind output_fd, or ends a redirection when output_fd
// is 0. On success the file reference from fget stays with event->output until a later redirection
// or free_event drops it.
int perf_event_set_output(perf_event *event, int output_fd)
{
	file *output_file = nullptr;
	perf_event *output_event = nullptr;
	if (output_fd) {
		output_file = fget((unsigned)output_fd);
		if (!output_file)
			return -EBADF;
		// private_data is known to be a perf_event only if the file uses these operations, so this
		// test must come before the cast.
		if (output_file->f_op != &perf_fops)
			goto out;
		output_event = (perf_event *)output_file->private_data;
		// Chains and loops of redirections are refused, and an event with a ring of its own
		// keeps it.
		if (output_event->output || output_event == event ||
		    __atomic_load_n(&event->data, __ATOMIC_ACQUIRE))
			goto out;
	}
	{
		mutex_lock(&event->mmap_mutex);
		// The earlier look at data was made without the mutex, so a ring may have been mapped
		// since. Under mmap_mutex the answer holds until output is stored.
		if (event->data) {
			mutex_unlock(&event->mmap_mutex);
			if (output_file)
				fput(output_file);
			return -EINVAL;
		}
		perf_event *old = event->output;
		__atomic_store_n(&event->output, output_event, __ATOMIC_RELEASE);
		mutex_unlock(&event->mmap_mutex);
		// Writers read the target under RCU: its file goes after they are done.
		if (old) {
			synchronize_rcu();
			fput(old->filp);
		}
		return 0;
	}
out:
	fput(output_file);
	return -EINVAL;
}

// Enable, disable and reset are chosen as a function and applied below to one event or its whole
// group. The commands that take a value return straight from the switch, so the group flag doesn't
// apply to them.
long perf_ioctl(file *filp, unsigned int cmd, unsigned long arg)
{
	perf_event *event = (perf_event *)filp->private_data;
	void (*func)(perf_event *);
	switch (cmd) {
	case PERF_EVENT_IOC_ENABLE:
		func = perf_event_enable;
		break;
	case PERF_EVENT_IOC_DISABLE:
		func = perf_event_disable;
		break;
	case PERF_EVENT_IOC_RESET:
		func = perf_event_reset;
		break;
	case PERF_EVENT_IOC_REFRESH:
		return perf_event_refresh(event, (int)arg);
	case PERF_EVENT_IOC_PERIOD:
		return perf_event_period(event, (u64 __user *)arg);
	case PERF_EVENT_IOC_SET_OUTPUT:
		return perf_event_set_output(event, (int)arg);
	default:
		return -ENOTTY;
	}
	if (arg & PERF_IOC_FLAG_GROUP) {
		perf_event_for_each(event, func);
	} else {
		// Even for a single event the context's mutex is taken first, the same order as in
		// perf_event_for_each.
		mutex_lock(&event->ctx->mutex);
		perf_event_for_each_child(event, func);
		mutex_unlock(&event->ctx->mutex);
	}
	return 0;
}

// Takes the event apart from the outside in: out of its context, off its owner's list, then freed.
// The context's mutex is released before free_event, which may drop the last reference to that
// context.
int perf_release(inode *, file *filp)
{
	perf_event *event = (perf_event *)filp->private_data;
	perf_event_context *ctx = event->ctx;
	filp->private_data = nullptr;
	mutex_lock(&ctx->mutex);
	perf_event_remove_from_context(event);
	mutex_unlock(&ctx->mutex);
	task_struct *owner = event->owner;
	mutex_lock(&owner->perf_event_mutex);
	// Also valid for an event whose open failed before it was put on the list: perf_event_alloc
	// made the entry point at itself, so unlinking it changes nothing.
	list_del_init(&event->owner_entry);
	mutex_unlock(&owner->perf_event_mutex);
	put_task_struct(owner);
	free_event(event);
	return 0;
}

}  // namespace

// Besides dispatching calls, the address of this table marks a file as a performance event.
// Opening into a group and redirecting output both compare f_op with it before trusting
// private_data to be one.
extern "C" const file_operations perf_fops = {
	.owner = nullptr,
	.llseek = nullptr,
	.read = perf_read,
	.write = nullptr,
	.aio_read = nullptr,
	.aio_write = nullptr,
	.readdir = nullptr,
	.poll = perf_poll,
	.ioctl = nullptr,
	.unlocked_ioctl = perf_ioctl,
	.compat_ioctl = nullptr,
	.mmap = perf_mmap,
	.open = nullptr,
	.flush = nullptr,
	.release = perf_release,
	.fsync = nullptr,
	.aio_fsync = nullptr,
	.fasync = perf_fasync,
	.lock = nullptr,
	.sendpage = nullptr,
	.get_unmapped_area = nullptr,
	.check_flags = nullptr,
	.flock = nullptr,
	.splice_write = nullptr,
	.splice_read = nullptr,
	.setlease = nullptr,
	.get_host = nullptr,
};

namespace {

// ---- Freeing --------------------------------------------------------------------------------

void free_event_rcu(rcu_head *head)
{
	// Runs after the grace period, so RCU readers that found the event earlier could still use it
	// and its namespace until now.
	perf_event *event = container_of(head, perf_event, rcu_head);
	if (event->ns)
		put_pid_ns(event->ns);
	kfree(event);
}

// ---- Hot-plug and the CPU attributes ----------------------------------------------------------

// Every event of the CPU going down comes off its counters and out of the context, members
// too: a clock left on would count on wherever its timer moves. A removed leader's members
// become leaders at the tail, so the walk takes the first group until none is left.
void __perf_event_exit_cpu(void *info)
{
	perf_cpu_context *cpuctx = (perf_cpu_context *)info;
	perf_event_context *ctx = &cpuctx->ctx;
	while (!list_empty(&ctx->group_list))
		__perf_event_remove_from_context(list_first_entry(&ctx->group_list, perf_event, group_entry));
}

// Follows a CPU through hot-plug. The frozen flag is masked out, so CPUs brought up or down around
// suspend are treated like any others.
int perf_cpu_notify(notifier_block *, unsigned long action, void *hcpu)
{
	int cpu = (int)(long)hcpu;
	perf_cpu_context *cpuctx = &per_cpu(perf_cpu_context, cpu);
	switch (action & ~CPU_TASKS_FROZEN) {
	case CPU_UP_PREPARE:
		cpuctx->max_pertask = perf_max_events - perf_reserved_percpu;
		hw_perf_event_setup(cpu);
		break;
	case CPU_ONLINE:
		hw_perf_event_setup_online(cpu);
		break;
	case CPU_DOWN_PREPARE:
		mutex_lock(&cpuctx->ctx.mutex);
		// Runs on the departing CPU itself while it is still up, and the final 1 waits for it to
		// finish. The mutex stays held across the call so that group membership doesn't change
		// meanwhile.
		smp_call_function_single(cpu, __perf_event_exit_cpu, cpuctx, 1);
		mutex_unlock(&cpuctx->ctx.mutex);
		break;
	default:
		break;
	}
	return NOTIFY_OK;
}

bool perf_cpu_nb_registered;

notifier_block perf_cpu_nb = {
	.notifier_call = perf_cpu_notify,
	.next = nullptr,
	.priority = 20,  // before the other CPU-online work that may start counting
};

ssize_t perf_show_reserve_percpu(sysdev_class *, char *buf) { return sprintf(buf, "%d\n", perf_reserved_percpu); }
ssize_t perf_show_overcommit(sysdev_class *, char *buf) { return sprintf(buf, "%d\n", perf_overcommit); }

// Stores a new reservation and recomputes max_pertask on every online CPU. A CPU that comes up
// later gets its value from perf_cpu_notify.
ssize_t perf_set_reserve_percpu(sysdev_class *, const char *buf, size_t count)
{
	unsigned long val;
	int err = strict_strtoul(buf, 10, &val);
	if (err)
		return err;
	if (val > (unsigned long)perf_max_events)
		return -EINVAL;
	spin_lock(&perf_resource_lock);
	perf_reserved_percpu = (int)val;
	for (unsigned cpu = 0; cpu < NR_CPUS; cpu++) {
		if (!cpu_online(cpu))
			continue;
		perf_cpu_context *cpuctx = &per_cpu(perf_cpu_context, cpu);
		unsigned long flags;
		spin_lock_irqsave(&cpuctx->ctx.lock, flags);
		// The smaller of what the CPU's events leave free and what the reservation leaves. With
		// perf_max_events 1, no events and a reservation of 1, that is the smaller of 1 and 0, so
		// 0.
		int mpt = perf_max_events - cpuctx->ctx.nr_events;
		if (perf_max_events - perf_reserved_percpu < mpt)
			mpt = perf_max_events - perf_reserved_percpu;
		cpuctx->max_pertask = mpt;
		spin_unlock_irqrestore(&cpuctx->ctx.lock, flags);
	}
	spin_unlock(&perf_resource_lock);
	return (ssize_t)count;
}

ssize_t perf_set_overcommit(sysdev_class *, const char *buf, size_t count)
{
	unsigned long val;
	int err = strict_strtoul(buf, 10, &val);
	if (err)
		return err;
	// Works as a switch: anything but 0 and 1 is refused.
	if (val > 1)
		return -EINVAL;
	spin_lock(&perf_resource_lock);
	perf_overcommit = (int)val;
	spin_unlock(&perf_resource_lock);
	return (ssize_t)count;
}

SYSDEV_CLASS_ATTR(reserve_percpu, 0644, perf_show_reserve_percpu, perf_set_reserve_percpu);
SYSDEV_CLASS_ATTR(overcommit, 0644, perf_show_overcommit, perf_set_overcommit);

attribute *perfclass_attrs[] = {&attr_reserve_percpu.attr, &attr_overcommit.attr, nullptr};
const attribute_group perfclass_attr_group = {
	.name = "perf_events",
	.is_visible = nullptr,
	.attrs = perfclass_attrs,
};

int perf_event_sysfs_init(void)
{
	return sysfs_create_group(&cpu_sysdev_class.kset.kobj, &perfclass_attr_group);
}

// The handlers receive no bounds through these entries. The empty last entry ends the table.
ctl_table perf_sysctls[] = {
	{
		.procname = "perf_event_paranoid",
		.data = &sysctl_perf_event_paranoid,
		.maxlen = sizeof(int),
		.mode = 0644,
		.proc_handler = proc_dointvec,
	},
	{
		.procname = "perf_event_mlock_kb",
		.data = &sysctl_perf_event_mlock,
		.maxlen = sizeof(int),
		.mode = 0644,
		.proc_handler = proc_dointvec,
	},
	{
		.procname = "perf_event_max_sample_rate",
		.data = &sysctl_perf_event_sample_rate,
		.maxlen = sizeof(int),
		.mode = 0644,
		.proc_handler = proc_dointvec,
	},
	{},
};

const ctl_path perf_sysctl_path[] = {{"kernel", CTL_KERN}, {nullptr, 0}};

int perf_event_sysctl_init(void)
{
	// The result is not looked at, so start-up goes on even when nothing could be registered.
	register_sysctl_paths(perf_sysctl_path, perf_sysctls);
	return 0;
}

// The rest of perf_event_open once the context is found: 0 with the descriptor published, or an
// error with the caller's context reference still to drop.
int perf_event_open_in(perf_event_context *ctx, perf_event_attr *attr, int cpu, int group_fd,
		       unsigned long flags, int event_fd)
{
	file *group_file = nullptr;
	perf_event *group_leader = nullptr;
	// With PERF_FLAG_FD_NO_GROUP the descriptor is not used as a group; together with
	// PERF_FLAG_FD_OUTPUT it then names only the output target.
	if (group_fd != -1 && !(flags & PERF_FLAG_FD_NO_GROUP)) {
		group_file = fget((unsigned)group_fd);
		if (!group_file)
			return -EINVAL;
		group_leader = (perf_event *)group_file->private_data;
		// The given event must lead its group and share the new event's context, so it counts the
		// same task or CPU. Exclusive and pinned are refused for a member joining a group.
		if (group_file->f_op != &perf_fops || group_leader->group_leader != group_leader ||
		    group_leader->ctx != ctx || attr->exclusive || attr->pinned) {
			fput(group_file);
			return -EINVAL;
		}
	}
	// On failure the context reference is untouched and remains the caller's to drop.
	perf_event *event = perf_event_alloc(attr, cpu, ctx, group_leader, nullptr, GFP_KERNEL);
	if (IS_ERR(event)) {
		if (group_file)
			fput(group_file);
		return (int)PTR_ERR(event);
	}
	file *event_file = anon_inode_getfile("[perf_event]", &perf_fops, event, O_RDWR);
	if (IS_ERR(event_file)) {
		get_ctx(ctx);  // free_event drops one: the caller's stays for the caller
		free_event(event);
		if (group_file)
			fput(group_file);
		return (int)PTR_ERR(event_file);
	}
	event->filp = event_file;
	event->owner = current;
	// The owner is held because perf_release locks its perf_event_mutex, possibly after that task
	// has exited.
	get_task_struct(current);
	if (flags & PERF_FLAG_FD_OUTPUT) {
		int err = perf_event_set_output(event, group_fd);
		if (err) {
			// Releasing the file ends in free_event, which drops one context reference. The extra
			// one taken here leaves the caller its own to drop.
			get_ctx(ctx);
			fput(event_file);  // releasing the file frees the event
			if (group_file)
				fput(group_file);
			return err;
		}
	}
	if (group_file)
		fput(group_file);

	mutex_lock(&ctx->mutex);
	// Under the context's mutex, so group reads and group ioctls see the membership either before
	// or after the addition.
	perf_install_in_context(ctx, event, cpu);
	ctx->generation++;
	mutex_unlock(&ctx->mutex);

	mutex_lock(&current->perf_event_mutex);
	list_add_tail(&event->owner_entry, &current->perf_event_list);
	mutex_unlock(&current->perf_event_mutex);
	// Comes last because from here on another thread can use or close the descriptor, and closing
	// it frees the event.
	fd_install((unsigned)event_fd, event_file);
	return 0;
}


}  // namespace

extern "C" {

u64 perf_clock(void) { return cpu_clock(raw_smp_processor_id()); }

void get_ctx(perf_event_context *ctx) { __atomic_add_fetch(&ctx->refcount.counter, 1, __ATOMIC_SEQ_CST); }

// Dropping the last reference also releases the parent context and the task. The memory waits for
// a grace period because perf_lock_task_context may still be looking at the context under RCU.
void put_ctx(perf_event_context *ctx)
{
	if (__atomic_sub_fetch(&ctx->refcount.counter, 1, __ATOMIC_SEQ_CST))
		return;
	if (ctx->parent_ctx)
		put_ctx(ctx->parent_ctx);
	if (ctx->task)
		put_task_struct(ctx->task);
	call_rcu(&ctx->rcu_head, free_ctx);
}

// Gives up the reference held on the parent and clears the link, so put_ctx won't drop it a second
// time. A context without a parent is left unchanged.
void unclone_ctx(perf_event_context *ctx)
{
	if (ctx->parent_ctx) {
		put_ctx(ctx->parent_ctx);
		ctx->parent_ctx = nullptr;
	}
}

// Sets only the fields that must not be zero, so the memory must be zeroed beforehand. The count
// of 1 belongs to whoever creates the context.
void __perf_event_init_context(perf_event_context *ctx, task_struct *task)
{
	spin_lock_init(&ctx->lock);
	mutex_init(&ctx->mutex);
	INIT_LIST_HEAD(&ctx->group_list);
	INIT_LIST_HEAD(&ctx->event_list);
	ctx->refcount.counter = 1;
	ctx->task = task;
}

// On success returns the context locked, with a reference added and interrupts off; the caller
// unlocks with the saved flags and later calls put_ctx. Null means there is no usable context and
// nothing is held.
perf_event_context *perf_lock_task_context(task_struct *task, unsigned long *flags)
{
	rcu_read_lock();
	for (;;) {
		perf_event_context *ctx = __atomic_load_n(&task->perf_event_ctxp, __ATOMIC_ACQUIRE);
		if (!ctx)
			break;
		spin_lock_irqsave(&ctx->lock, *flags);
		// Swapped with a sibling's meanwhile: try again with the new one.
		if (ctx != task->perf_event_ctxp) {
			spin_unlock_irqrestore(&ctx->lock, *flags);
			continue;
		}
		// The count is raised only if it isn't 0, since a context that reached 0 is already on its
		// way to being freed. A failed exchange reloads ref, so the loop retries with the current
		// count.
		int ref = __atomic_load_n(&ctx->refcount.counter, __ATOMIC_SEQ_CST);
		while (ref && !__atomic_compare_exchange_n(&ctx->refcount.counter, &ref, ref + 1, false,
							   __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
		}
		if (!ref) {
			spin_unlock_irqrestore(&ctx->lock, *flags);
			break;
		}
		rcu_read_unlock();
		return ctx;
	}
	rcu_read_unlock();
	return nullptr;
}

// An inherited copy reports its parent's id, so user space sees one id for the event and all its
// copies.
u64 primary_event_id(perf_event *event) { return event->parent ? event->parent->id : event->id; }

// Bytes a read returns. For a leader with two siblings, both times and ids: 16 for the times and 8
// for the member count make 24, and three entries of 16 make 48, so 72.
int perf_event_read_size(perf_event *event)
{
	u64 read_format = event->attr.read_format;
	int entry = (int)sizeof(u64);
	int size = 0, nr = 1;
	if (read_format & PERF_FORMAT_TOTAL_TIME_ENABLED)
		size += (int)sizeof(u64);
	if (read_format & PERF_FORMAT_TOTAL_TIME_RUNNING)
		size += (int)sizeof(u64);
	if (read_format & PERF_FORMAT_ID)
		entry += (int)sizeof(u64);
	if (read_format & PERF_FORMAT_GROUP) {
		nr += event->group_leader->nr_siblings;
		size += (int)sizeof(u64);
	}
	return size + nr * entry;
}

u64 perf_event_read_value(perf_event *event)
{
	perf_event_read_line(event);
	return perf_event_count_value(event);
}

// Its copies may run on other CPUs: they are read there by a call across, which must not wait
// with interrupts off, so never under a context's lock.
void perf_event_read_line(perf_event *event)
{
	perf_event_read(event);
	perf_event *child;
	list_for_each_entry(child, &event->child_list, child_list)
		perf_event_read(child);
}

// Adds up the counts last stored without refreshing them; perf_event_read_line does that first
// when fresh values are needed. The list of copies has to be held still by the caller.
u64 perf_event_count_value(perf_event *event)
{
	u64 total = atomic64_read(&event->count);
	perf_event *child;
	list_for_each_entry(child, &event->child_list, child_list)
		total += atomic64_read(&child->count);
	return total;
}

// Builds an event that is not yet in any context. It adopts the caller's context reference only on
// success. Attributes, period and leader are filled in before the type's init function runs, as
// that is handed the event.
perf_event *perf_event_alloc(perf_event_attr *attr, int cpu, perf_event_context *ctx,
			     perf_event *group_leader, perf_event *parent_event, int gfp)
{
	perf_event *event = (perf_event *)kzalloc(sizeof(*event), (gfp_t)gfp);
	if (!event)
		return (perf_event *)ERR_PTR(-ENOMEM);
	if (!group_leader)
		group_leader = event;
	mutex_init(&event->child_mutex);
	INIT_LIST_HEAD(&event->child_list);
	INIT_LIST_HEAD(&event->group_entry);
	INIT_LIST_HEAD(&event->event_entry);
	INIT_LIST_HEAD(&event->sibling_list);
	INIT_LIST_HEAD(&event->owner_entry);
	init_waitqueue_head(&event->waitq);
	mutex_init(&event->mmap_mutex);
	event->cpu = cpu;
	event->attr = *attr;
	event->group_leader = group_leader;
	event->pmu = nullptr;
	event->ctx = ctx;
	event->oncpu = -1;
	event->parent = parent_event;
	pid_namespace *ns = task_active_pid_ns(current);
	// Kept only when it isn't the initial namespace, so null stands for the initial one and needs
	// no reference.
	event->ns = ns && ns != &init_pid_ns ? get_pid_ns(ns) : nullptr;
	event->id = atomic64_inc_return(&perf_event_id);
	event->state = attr->disabled ? PERF_EVENT_STATE_OFF : PERF_EVENT_STATE_INACTIVE;

	hw_perf_event *hwc = &event->hw;
	hwc->sample_period = attr->sample_period;
	// A frequency-driven event begins with a period of 1.
	if (attr->freq && attr->sample_freq)
		hwc->sample_period = 1;
	hwc->last_period = hwc->sample_period;
	atomic64_set(&hwc->period_left, hwc->sample_period);

	const struct pmu *pmu = nullptr;
	// A group read of an inherited event would mix the tasks' members.
	if (attr->inherit && (attr->read_format & PERF_FORMAT_GROUP)) {
		pmu = (const struct pmu *)ERR_PTR(-EINVAL);
	} else {
		switch (attr->type) {
		case PERF_TYPE_RAW:
		case PERF_TYPE_HARDWARE:
		case PERF_TYPE_HW_CACHE:
			pmu = hw_perf_event_init(event);
			break;
		case PERF_TYPE_SOFTWARE:
			pmu = sw_perf_event_init(event);
			break;
		case PERF_TYPE_TRACEPOINT:
			pmu = tp_perf_event_init(event);
			break;
		default:
			break;
		}
	}
	long err = 0;
	// A null pmu, which is also what an unknown type leaves, becomes -EINVAL; an error pointer
	// keeps its own code.
	if (!pmu)
		err = -EINVAL;
	else if (IS_ERR(pmu))
		err = PTR_ERR(pmu);
	if (err) {
		if (event->ns)
			put_pid_ns(event->ns);
		kfree(event);
		return (perf_event *)ERR_PTR(err);
	}
	event->pmu = pmu;
	// Inherited copies are not counted. free_event makes the same test, so the totals stay
	// balanced.
	if (!event->parent) {
		__atomic_add_fetch(&nr_events.counter, 1, __ATOMIC_SEQ_CST);
		if (event->attr.mmap)
			__atomic_add_fetch(&nr_mmap_events.counter, 1, __ATOMIC_SEQ_CST);
		if (event->attr.comm)
			__atomic_add_fetch(&nr_comm_events.counter, 1, __ATOMIC_SEQ_CST);
		if (event->attr.task)
			__atomic_add_fetch(&nr_task_events.counter, 1, __ATOMIC_SEQ_CST);
	}
	return event;
}

// The event must already be out of its context and off its owner's list. Its memory goes after a
// grace period; everything it holds except the namespace is released here.
void free_event(perf_event *event)
{
	// Work queued for the event runs before the event goes.
	while (__atomic_load_n(&event->pending.next, __ATOMIC_SEQ_CST)) {
		unsigned long flags;
		// perf_event_do_pending empties only this CPU's list and needs to stay on it. If the entry
		// is queued on another CPU, the loop spins until that CPU has taken it.
		local_irq_save(flags);
		perf_event_do_pending();
		local_irq_restore(flags);
		if (__atomic_load_n(&event->pending.next, __ATOMIC_SEQ_CST))
			cpu_relax();
	}
	if (!event->parent) {
		__atomic_sub_fetch(&nr_events.counter, 1, __ATOMIC_SEQ_CST);
		if (event->attr.mmap)
			__atomic_sub_fetch(&nr_mmap_events.counter, 1, __ATOMIC_SEQ_CST);
		if (event->attr.comm)
			__atomic_sub_fetch(&nr_comm_events.counter, 1, __ATOMIC_SEQ_CST);
		if (event->attr.task)
			__atomic_sub_fetch(&nr_task_events.counter, 1, __ATOMIC_SEQ_CST);
	}
	if (event->output) {
		fput(event->output->filp);
		event->output = nullptr;
	}
	if (event->destroy)
		event->destroy(event);
	// Comes after destroy, which is handed the event while its context is still held.
	put_ctx(event->ctx);
	call_rcu(&event->rcu_head, free_event_rcu);
}

long sys_perf_event_open(perf_event_attr __user *attr_uptr, int pid, int cpu, int group_fd,
			 unsigned long flags)
{
	if (flags & ~(PERF_FLAG_FD_NO_GROUP | PERF_FLAG_FD_OUTPUT))
		return -EINVAL;
	perf_event_attr attr;
	int err = perf_copy_attr(attr_uptr, &attr);
	if (err)
		return err;
	if (!attr.exclude_kernel && sysctl_perf_event_paranoid > 1 && !capable(CAP_SYS_ADMIN))
		return -EACCES;
	if (attr.freq && attr.sample_freq > (u64)sysctl_perf_event_sample_rate)
		return -EINVAL;

	// The number is reserved before any object exists, so running out of descriptors needs no
	// undoing. Until fd_install it can simply be given back.
	int event_fd = get_unused_fd();
	if (event_fd < 0)
		return event_fd;
	// Any cpu but -1 selects that CPU's context and pid is ignored; -1 selects the task's.
	perf_event_context *ctx = cpu != -1 ? find_cpu_context(cpu) : find_task_context(pid);
	if (IS_ERR(ctx)) {
		put_unused_fd((unsigned)event_fd);
		return (int)PTR_ERR(ctx);
	}
	err = perf_event_open_in(ctx, &attr, cpu, group_fd, flags, event_fd);
	if (err) {
		put_ctx(ctx);
		put_unused_fd((unsigned)event_fd);
		return err;
	}
	return event_fd;
}

// Acts on the events the calling task opened, whichever task or CPU they count, and on their
// inherited copies. Events others opened on this task are not on the list.
int perf_event_task_disable(void)
{
	mutex_lock(&current->perf_event_mutex);
	perf_event *event;
	list_for_each_entry(event, &current->perf_event_list, owner_entry)
		perf_event_for_each_child(event, perf_event_disable);
	mutex_unlock(&current->perf_event_mutex);
	return 0;
}

int perf_event_task_enable(void)
{
	mutex_lock(&current->perf_event_mutex);
	perf_event *event;
	list_for_each_entry(event, &current->perf_event_list, owner_entry)
		perf_event_for_each_child(event, perf_event_enable);
	mutex_unlock(&current->perf_event_mutex);
	return 0;
}

// Calls nest: two disables bring the count to 2, the first enable to 1, and only the second,
// reaching 0, turns the counters on. The count rises before the hardware call, so an interrupt in
// between that disables and enables again doesn't switch them on.
void perf_disable(void)
{
	__get_cpu_var(perf_disable_count)++;
	barrier();
	hw_perf_disable();
}

void perf_enable(void)
{
	if (!--__get_cpu_var(perf_disable_count))
		hw_perf_enable();
}

// Queues work on this CPU's list without locks, so it can be called in NMI context. Moving next
// from null to the end mark claims the entry, which stops a second caller from linking it twice.
void perf_pending_queue(perf_pending_entry *entry, void (*func)(perf_pending_entry *))
{
	perf_pending_entry *unset = nullptr;
	// Already queued: the work then runs once for both reasons.
	if (!__atomic_compare_exchange_n(&entry->next, &unset, &pending_end, false, __ATOMIC_SEQ_CST,
					 __ATOMIC_SEQ_CST))
		return;
	entry->func = func;
	perf_pending_entry **head = &__get_cpu_var(perf_pending_head);
	perf_pending_entry *old = __atomic_load_n(head, __ATOMIC_RELAXED);
	do {
		// The link is set before the entry becomes the head. If an NMI pushes another entry in
		// between, the exchange fails, old is reloaded and the link is set again.
		entry->next = old ? old : &pending_end;
	} while (!__atomic_compare_exchange_n(head, &old, entry, false, __ATOMIC_SEQ_CST,
					      __ATOMIC_SEQ_CST));
	set_perf_event_pending();
}

void perf_pending_event(perf_pending_entry *entry)
{
	perf_event *event = container_of(entry, perf_event, pending);
	// Each flag is cleared before its work is done, so a request made during the work stays
	// visible for the next run.
	if (event->pending_disable) {
		event->pending_disable = 0;
		__perf_event_disable(event);
	}
	if (event->pending_wakeup) {
		event->pending_wakeup = 0;
		perf_event_wakeup(event);
	}
}

void perf_event_do_pending(void)
{
	perf_pending_entry **head = &__get_cpu_var(perf_pending_head);
	// Takes the whole list in one exchange, so entries pushed from now on start a new one. The
	// list was built at its head, so the newest entry runs first.
	perf_pending_entry *list = __atomic_exchange_n(head, nullptr, __ATOMIC_SEQ_CST);
	while (list && list != &pending_end) {
		perf_pending_entry *entry = list;
		// The link and the function are read before next is cleared, because a cleared entry may
		// be queued again at once and both overwritten.
		list = entry->next;
		void (*func)(perf_pending_entry *) = entry->func;
		// Free for queueing again before the work runs, so a later overflow is not lost.
		__atomic_store_n(&entry->next, nullptr, __ATOMIC_SEQ_CST);
		func(entry);
	}
}

void perf_event_init(void)
{
	for (unsigned cpu = 0; cpu < NR_CPUS; cpu++) {
		perf_cpu_context *cpuctx = &per_cpu(perf_cpu_context, cpu);
		// A context already in use has a count above 0 and is left alone, so a second call doesn't
		// wipe its lists.
		if (!cpuctx->ctx.refcount.counter)
			__perf_event_init_context(&cpuctx->ctx, nullptr);
	}
	void *hcpu = (void *)(long)smp_processor_id();
	// The boot CPU is already up and gets no notification of its own, so its two steps are run by
	// hand.
	perf_cpu_notify(&perf_cpu_nb, CPU_UP_PREPARE, hcpu);
	perf_cpu_notify(&perf_cpu_nb, CPU_ONLINE, hcpu);
	// Once, however often the scheduler is set up: a block in the chain twice loops it.
	if (!perf_cpu_nb_registered) {
		register_cpu_notifier(&perf_cpu_nb);
		perf_cpu_nb_registered = true;
	}
}
}

device_initcall(perf_event_sysfs_init);
late_initcall(perf_event_sysctl_init);
