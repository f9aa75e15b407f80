// The kernel profiler: "profile=" turns on one counter per slot of kernel text, fed by the
// timer tick (CPU profiling) or by schedule()'s callers; /proc/profile reads and resets it.
// Each CPU gathers hits in its own small hash table first so the global counters stay cold.
#include <asm/irq_regs.h>
#include <asm/ptrace.h>
#include <asm/sections.h>
#include <asm/irqflags.h>
#include <asm/processor-flags.h>
#include <asm/time.h>
#include <asm/apic.h>
#include <quorv/export.h>
#include <quorv/uaccess.h>
#include <quorv/cpu.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/fs_file.h>
#include <quorv/gfp.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/mm.h>
#include <quorv/mutex.h>
#include <quorv/notifier.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/proc_fs.h>
#include <quorv/profile.h>
#include <quorv/rcupdate.h>
#include <quorv/sched.h>
#include <quorv/seq_file.h>
#include <quorv/slab.h>
#include <quorv/smp.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/vmalloc.h>

namespace {

// Counts hits on kernel text, with one counter in prof_buffer for each 1 << prof_shift bytes.
// profile_tick and direct callers go through profile_hits, which adds to the running CPU's active
// table; a full table spills into prof_buffer, and reading the file makes the CPUs change tables
// and drains the idle ones. profile_setup has to come before profile_init, which sizes the
// counters from the shift, and hits are dropped until create_proc_profile or the CPU notifier has
// made a table. The notifier chains for task and unmap events share nothing with the counters.
struct hit_entry {
	u32 pc, hits;
};
constexpr unsigned int PROFILE_GRPSHIFT = 3;
constexpr unsigned int PROFILE_GRPSZ = 1u << PROFILE_GRPSHIFT;
constexpr unsigned int NR_PROFILE_HIT = PAGE_SIZE / sizeof(hit_entry);
constexpr unsigned int NR_PROFILE_GRP = NR_PROFILE_HIT / PROFILE_GRPSZ;
static_assert(NR_PROFILE_HIT == 512 && NR_PROFILE_GRP == 64);

atomic_t *prof_buffer;
unsigned long prof_len;
cpumask prof_cpu_mask_value;
DEFINE_MUTEX(profile_flip_mutex);
int (*timer_hook)(pt_regs *);

ATOMIC_NOTIFIER_HEAD(task_free_notifier);
BLOCKING_NOTIFIER_HEAD(task_exit_notifier);
BLOCKING_NOTIFIER_HEAD(munmap_notifier);

DEFINE_PER_CPU(hit_entry *, cpu_profile_hits_0);
DEFINE_PER_CPU(hit_entry *, cpu_profile_hits_1);
// Which of the CPU's two tables takes hits now.
DEFINE_PER_CPU(int, cpu_profile_flip);

hit_entry *&hit_table(int cpu, int which)
{
	return which ? per_cpu(cpu_profile_hits_1, cpu) : per_cpu(cpu_profile_hits_0, cpu);
}

// Slots of 2^31 bytes already hold all of the text; a larger shift would overflow the step
// and the slot arithmetic, so it is taken as the largest.
void set_shift(unsigned long shift) { prof_shift = (int)(shift < 31 ? shift : 31); }

// An optional comma, then an optional number for the slot shift.
void parse_shift(const char *rest)
{
	if (*rest == ',')
		rest++;
	if (*rest >= '0' && *rest <= '9')
		set_shift(simple_strtoul(rest, nullptr, 0));
}

}  // namespace

// The "profile=" option, also written to /sys/kernel/profiling.
extern "C" int profile_setup(char *str)
{
	if (!strncmp(str, "sleep", 5)) {
		printk(KERN_WARNING "kernel sleep profiling requires CONFIG_SCHEDSTATS\n");
		return 1;
	}
	if (!strncmp(str, "schedule", 8)) {
		prof_on = SCHED_PROFILING;
		parse_shift(str + 8);
		printk(KERN_INFO "kernel schedule profiling enabled (shift: %ld)\n", (long)prof_shift);
		return 1;
	}
	if (!strncmp(str, "kvm", 3)) {
		prof_on = KVM_PROFILING;
		parse_shift(str + 3);
		printk(KERN_INFO "kernel KVM profiling enabled (shift: %ld)\n", (long)prof_shift);
		return 1;
	}
	char *end;
	unsigned long shift = simple_strtoul(str, &end, 0);
	// Without digits end stays at str and nothing is turned on. "2" gives slots of 1 << 2 = 4
	// bytes.
	if (end != str) {
		set_shift(shift);
		prof_on = CPU_PROFILING;
		printk(KERN_INFO "kernel profiling enabled (shift: %ld)\n", (long)prof_shift);
	}
	return 1;
}
__setup("profile=", profile_setup);

namespace {

// Ring 3 in the low two bits of cs, or virtual-8086 mode, where cs is a plain segment and those
// bits say nothing.
bool in_user_mode(const pt_regs *regs) { return (regs->cs & 3) == 3 || (regs->flags & X86_EFLAGS_VM); }

unsigned long slot_of(unsigned long pc)
{
	// prof_len is rounded down, so the rest of the text counts into the last slot: 10000 bytes at
	// shift 12 give 2 slots, and offset 9000, which would be slot 2, becomes 1. An address below
	// _stext wraps to a huge offset and lands there too.
	unsigned long slot = (pc - (unsigned long)_stext) >> prof_shift;
	return slot < prof_len - 1 ? slot : prof_len - 1;
}

void add_global(u32 slot, u32 hits) { __atomic_add_fetch(&prof_buffer[slot].counter, (int)hits, __ATOMIC_RELAXED); }

// Moves every entry of one table into the global counters and clears it.
void drain_table(hit_entry *table)
{
	for (unsigned int i = 0; i < NR_PROFILE_HIT; i++) {
		if (table[i].hits)
			add_global(table[i].pc, table[i].hits);
		table[i].pc = table[i].hits = 0;
	}
}

void flip_one(void *)
{
	// Runs on the CPU concerned, by interrupt when another CPU asks, so it cannot fall into the
	// middle of profile_hits, which keeps interrupts off.
	int cpu = smp_processor_id();
	per_cpu(cpu_profile_flip, cpu) = !per_cpu(cpu_profile_flip, cpu);
}

// Every CPU turns to its other table; returns the index that was active before, whose tables
// no CPU touches any more.
int flip_all(void)
{
	int j = per_cpu(cpu_profile_flip, get_cpu());
	put_cpu();
	// The last argument makes this wait until every online CPU has changed over; before that, an
	// old table might still be in use.
	on_each_cpu(flip_one, nullptr, 1);
	return j;
}

void profile_flip_buffers(void)
{
	// Two flips at once could turn a CPU back to a table that is still being drained.
	mutex_lock(&profile_flip_mutex);
	int j = flip_all();
	unsigned int cpu;
	for_each_online_cpu(cpu) {
		if (hit_entry *table = hit_table((int)cpu, j))
			drain_table(table);
	}
	mutex_unlock(&profile_flip_mutex);
}

// The tables that were taking hits until the flip are cleared: the ones now taking them were
// emptied at the last flip, and no CPU may be counting into a table being cleared.
void profile_discard_flip_buffers(void)
{
	mutex_lock(&profile_flip_mutex);
	int i = flip_all();
	unsigned int cpu;
	for_each_online_cpu(cpu) {
		if (hit_entry *table = hit_table((int)cpu, i))
			memset(table, 0, NR_PROFILE_HIT * sizeof(hit_entry));
	}
	mutex_unlock(&profile_flip_mutex);
}

// Counts n hits of a slot in the CPU's table; a full table spills into the global counters.
void count_in_table(hit_entry *table, u32 slot, u32 nr_hits)
{
	// The table is 64 groups of 8 entries. Slot 5 starts at group 5, entry 40, and its step is ~10
	// & 63 = 53 groups, or 424 entries, so the search goes on at 464 and then at 888 & 511 = 376.
	// The inverted low bit makes the step odd, so it visits all 64 groups before it comes back to
	// the first.
	unsigned int primary = (slot & (NR_PROFILE_GRP - 1)) << PROFILE_GRPSHIFT;
	unsigned int secondary = (~(slot << 1) & (NR_PROFILE_GRP - 1)) << PROFILE_GRPSHIFT;
	unsigned int i = primary;
	do {
		for (unsigned int j = 0; j < PROFILE_GRPSZ; j++) {
			hit_entry &e = table[i + j];
			// An entry is free when its hits are 0; pc cannot tell, since slot 0 is a real slot.
			if (e.pc == slot && e.hits) {
				e.hits += nr_hits;
				return;
			}
			if (!e.hits) {
				e.pc = slot;
				e.hits = nr_hits;
				return;
			}
		}
		i = (i + secondary) & (NR_PROFILE_HIT - 1);
	} while (i != primary);
	// No room in any group: this hit goes straight to its global counter, and emptying the whole
	// table makes room for those that follow.
	add_global(slot, nr_hits);
	for (i = 0; i < NR_PROFILE_HIT; i++) {
		add_global(table[i].pc, table[i].hits);
		table[i].pc = table[i].hits = 0;
	}
}

hit_entry *new_table(int cpu)
{
	(void)cpu;
	return reinterpret_cast<hit_entry *>(get_zeroed_page(GFP_KERNEL));
}

void free_tables(int cpu)
{
	for (int i = 0; i < 2; i++) {
		if (hit_entry *&t = hit_table(cpu, i)) {
			free_page((unsigned long)t);
			t = nullptr;
		}
	}
}

int alloc_tables(int cpu)
{
	for (int i = 0; i < 2; i++) {
		hit_entry *&t = hit_table(cpu, i);
		if (!t && !(t = new_table(cpu)))
			return -ENOMEM;
	}
	return 0;
}

int profile_cpu_callback(notifier_block *, unsigned long action, void *hcpu)
{
	int cpu = (int)(unsigned long)hcpu;
	switch (action) {
	case CPU_UP_PREPARE:
	case CPU_UP_PREPARE_FROZEN:
		per_cpu(cpu_profile_flip, cpu) = 0;
		// NOTIFY_BAD keeps the CPU from coming up; a first table made before the second failed is
		// freed here.
		if (alloc_tables(cpu)) {
			free_tables(cpu);
			return NOTIFY_BAD;
		}
		break;
	case CPU_ONLINE:
	case CPU_ONLINE_FROZEN:
		cpumask_set_cpu((unsigned int)cpu, &prof_cpu_mask_value);
		break;
	case CPU_UP_CANCELED:
	case CPU_UP_CANCELED_FROZEN:
	case CPU_DEAD:
	case CPU_DEAD_FROZEN:
		cpumask_clear_cpu((unsigned int)cpu, &prof_cpu_mask_value);
		free_tables(cpu);
		break;
	}
	return NOTIFY_OK;
}

notifier_block profile_cpu_nb = {.notifier_call = profile_cpu_callback};

// The file: the sample step, then the counters in slot order.
ssize_t read_profile(file *, char __user *buf, size_t count, loff_t *ppos)
{
	unsigned long p = (unsigned long)*ppos;
	size_t size = (prof_len + 1) * sizeof(u32);
	if (p >= size)
		return 0;
	if (count > size - p)
		count = size - p;
	// Hits still in the CPU tables have to reach prof_buffer before it is copied.
	profile_flip_buffers();
	size_t read = 0;
	u32 step = 1u << prof_shift;
	while (p < sizeof(u32) && count > 0) {
		if (put_user(((const char *)&step)[p], buf))
			return -EFAULT;
		buf++;
		p++;
		count--;
		read++;
	}
	// The step fills file offsets 0 to 3, so offset 4 is the first counter. A read that ended
	// inside the step has count 0 by now and copies nothing more.
	const char *pnt = (const char *)prof_buffer + p - sizeof(u32);
	if (copy_to_user(buf, pnt, count))
		return -EFAULT;
	read += count;
	*ppos += (loff_t)read;
	return (ssize_t)read;
}

// Four bytes are a timer multiplier, which this machine refuses; anything else resets.
ssize_t write_profile(file *, const char __user *buf, size_t count, loff_t *)
{
	if (count == sizeof(int)) {
		unsigned int multiplier;
		if (copy_from_user(&multiplier, buf, sizeof(int)))
			return -EFAULT;
		int err = setup_profiling_timer(multiplier);
		if (err)
			return err;
	}
	// The tables go first: hits gathered before the reset would otherwise be added to the cleared
	// counters at the next read.
	profile_discard_flip_buffers();
	memset(prof_buffer, 0, prof_len * sizeof(atomic_t));
	return (ssize_t)count;
}

const file_operations proc_profile_operations = {
	.read = read_profile,
	.write = write_profile,
};

int prof_cpu_mask_show(seq_file *m, void *)
{
	char buf[16];
	cpumask_scnprintf(buf, sizeof(buf), &prof_cpu_mask_value);
	seq_printf(m, "%s\n", buf);
	return 0;
}

int prof_cpu_mask_open(inode *, file *f) { return single_open(f, prof_cpu_mask_show, nullptr); }

ssize_t prof_cpu_mask_write(file *, const char __user *buffer, size_t count, loff_t *)
{
	// Parsed into a copy, so a bad string leaves the mask in use as it was.
	cpumask new_value;
	int err = cpumask_parse_user(buffer, (int)count, &new_value);
	if (err)
		return err;
	cpumask_copy(&prof_cpu_mask_value, &new_value);
	return (ssize_t)count;
}

const file_operations prof_cpu_mask_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.write = prof_cpu_mask_write,
	.open = prof_cpu_mask_open,
	.release = single_release,
};

void *alloc_counters(size_t size)
{
	// A large text with small slots may need more than kzalloc can give, so two other allocators
	// follow, and the first two stay quiet about failing. vmalloc memory is not zeroed, hence the
	// memset.
	if (void *p = kzalloc(size, GFP_KERNEL | GFP_NOWARN))
		return p;
	if (void *p = alloc_pages_exact(size, GFP_KERNEL | GFP_ZERO | GFP_NOWARN))
		return p;
	void *p = vmalloc(size);
	if (p)
		memset(p, 0, size);
	return p;
}

void nothing(void *) {}

}  // namespace

extern "C" int create_proc_profile(void)
{
	if (!prof_on)
		return 0;
	unsigned int cpu;
	for_each_online_cpu(cpu) {
		if (alloc_tables((int)cpu))
			goto out_cleanup;
	}
	{
		proc_dir_entry *entry = proc_create("profile", S_IWUSR | S_IRUGO, nullptr, &proc_profile_operations);
		if (!entry)
			return 0;
		entry->size = (loff_t)((prof_len + 1) * sizeof(atomic_t));
	}
	register_cpu_notifier(&profile_cpu_nb);
	return 0;
out_cleanup:
	// New hits are turned away first. The empty call then has to run on every CPU, which one
	// inside profile_hits cannot do until it has finished with its table and opened interrupts.
	prof_on = 0;
	// No CPU may still be counting into a table about to go.
	on_each_cpu(nothing, nullptr, 1);
	for_each_online_cpu(cpu)
		free_tables((int)cpu);
	return -ENOMEM;
}
__initcall(create_proc_profile);

extern "C" {
int prof_on;
int prof_shift;

int profile_init(void)
{
	if (!prof_on)
		return 0;
	prof_len = (unsigned long)(_etext - _stext) >> prof_shift;
	// Text shorter than one slot still needs a counter, and prof_len - 1 in slot_of must not wrap
	// below 0.
	if (!prof_len)
		prof_len = 1;
	cpumask_copy(&prof_cpu_mask_value, cpu_possible_mask);
	prof_buffer = static_cast<atomic_t *>(alloc_counters(prof_len * sizeof(atomic_t)));
	return prof_buffer ? 0 : -ENOMEM;
}

void profile_hits(int type, void *pc, unsigned int nr_hits)
{
	if (prof_on != type || !prof_buffer)
		return;
	u32 slot = (u32)slot_of((unsigned long)pc);
	unsigned long flags;
	// Keeps the task on this CPU, holds off flip_one, and stops a timer tick from changing the
	// same table halfway through an update.
	local_irq_save(flags);
	int cpu = smp_processor_id();
	if (hit_entry *table = hit_table(cpu, per_cpu(cpu_profile_flip, cpu)))
		count_in_table(table, slot, nr_hits);
	local_irq_restore(flags);
}
EXPORT_SYMBOL(profile_hits);

void profile_tick(int type)
{
	pt_regs *regs = get_irq_regs();
	if (!regs)
		return;
	if (type == CPU_PROFILING && timer_hook)
		timer_hook(regs);
	// User addresses lie outside the kernel text and would pile up in the last slot. The CPU mask
	// is tested here alone, so direct callers of profile_hits are counted on any CPU.
	if (!in_user_mode(regs) && cpumask_test_cpu((unsigned int)smp_processor_id(), &prof_cpu_mask_value))
		profile_hit(type, (void *)profile_pc(regs));
}

int register_timer_hook(int (*hook)(pt_regs *))
{
	if (timer_hook)
		return -EBUSY;
	timer_hook = hook;
	return 0;
}

void unregister_timer_hook(int (*hook)(pt_regs *))
{
	WARN_ON(hook != timer_hook);
	timer_hook = nullptr;
	// No tick may still be calling it.
	synchronize_sched();
}

int profile_event_register(int type, notifier_block *n)
{
	switch (type) {
	case PROFILE_TASK_EXIT:
		return blocking_notifier_chain_register(&task_exit_notifier, n);
	case PROFILE_MUNMAP:
		return blocking_notifier_chain_register(&munmap_notifier, n);
	}
	return -EINVAL;
}

int profile_event_unregister(int type, notifier_block *n)
{
	switch (type) {
	case PROFILE_TASK_EXIT:
		return blocking_notifier_chain_unregister(&task_exit_notifier, n);
	case PROFILE_MUNMAP:
		return blocking_notifier_chain_unregister(&munmap_notifier, n);
	}
	return -EINVAL;
}

int task_handoff_register(notifier_block *n) { return atomic_notifier_chain_register(&task_free_notifier, n); }

int task_handoff_unregister(notifier_block *n)
{
	return atomic_notifier_chain_unregister(&task_free_notifier, n);
}

void profile_task_exit(task_struct *task) { blocking_notifier_call_chain(&task_exit_notifier, 0, task); }

void profile_munmap(unsigned long addr) { blocking_notifier_call_chain(&munmap_notifier, 0, (void *)addr); }

int profile_handoff_task(task_struct *task)
{
	int ret = atomic_notifier_call_chain(&task_free_notifier, 0, task);
	// 1 tells the caller that a listener answered NOTIFY_OK; with no listener the result is 0.
	return (ret == NOTIFY_OK) ? 1 : 0;
}

void create_prof_cpu_mask(proc_dir_entry *root_irq_dir)
{
	// With counters in place profile_init has already filled the mask; without them the file would
	// start out showing no CPUs.
	if (!prof_buffer)
		cpumask_copy(&prof_cpu_mask_value, cpu_possible_mask);
	proc_create("prof_cpu_mask", 0600, root_irq_dir, &prof_cpu_mask_fops);
}
}
