// The domains under /proc/sys/kernel/sched_domain/cpuN/domainM: the tunables of every level,
// bound to the domain records themselves, rebuilt whenever the partition changes.
#include <quorv/bug.h>
#include <quorv/cpumask.h>
#include <quorv/slab.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/sysctl.h>

#include "sched_internal.h"

namespace {

// Non-null while the tree is registered. It is tracked apart from the directory's child pointer
// because a registration can fail after the tables were built.
ctl_table_header *sd_sysctl_header;
// The child is null until registration hangs the per-CPU table here. The empty second entry ends
// the directory.
ctl_table sd_ctl_dir[] = {
	{.ctl_name = 0, .procname = "sched_domain", .data = nullptr, .maxlen = 0, .mode = 0555,
	 .child = nullptr, .parent = nullptr, .proc_handler = nullptr, .strategy = nullptr,
	 .extra1 = nullptr, .extra2 = nullptr},
	{},
};
ctl_table sd_ctl_root[] = {
	{.ctl_name = CTL_KERN, .procname = "kernel", .data = nullptr, .maxlen = 0, .mode = 0555,
	 .child = sd_ctl_dir, .parent = nullptr, .proc_handler = nullptr, .strategy = nullptr,
	 .extra1 = nullptr, .extra2 = nullptr},
	{},
};

// A load index picks one of the run queue's CPU_LOAD_IDX_MAX averages (0: the instant load);
// anything beyond would read past them.
int load_idx_min = 0;
int load_idx_max = CPU_LOAD_IDX_MAX;

constexpr int domain_entries = 12;

// The zeroed memory matters: callers ask for one entry more than they fill, and that last entry,
// with mode 0, is the terminator at which sd_free_ctl_entry stops.
ctl_table *sd_alloc_ctl_entry(int n)
{
	return static_cast<ctl_table *>(kcalloc(n, sizeof(ctl_table), GFP_KERNEL));
}

void set_table_entry(ctl_table *entry, const char *procname, void *data, int maxlen, umode_t mode,
		     proc_handler *handler, void *lo = nullptr, void *hi = nullptr)
{
	entry->procname = procname;
	entry->data = data;
	entry->maxlen = maxlen;
	entry->mode = mode;
	entry->proc_handler = handler;
	entry->extra1 = lo;
	entry->extra2 = hi;
}

// The entries point straight into the domain, so a write through proc changes the live field and
// the table must be unregistered before the domain goes away. On a failed allocation the result is
// null and the caller's directory simply has no child.
ctl_table *sd_alloc_ctl_domain_table(sched_domain *sd)
{
	ctl_table *table = sd_alloc_ctl_entry(domain_entries + 1);
	if (!table)
		return nullptr;
	// The size given must match the field's type, as the handler steps through the data in units
	// of it: long for the two intervals, int for the other numbers.
	set_table_entry(&table[0], "min_interval", &sd->min_interval, sizeof(long), 0644, proc_doulongvec_minmax);
	set_table_entry(&table[1], "max_interval", &sd->max_interval, sizeof(long), 0644, proc_doulongvec_minmax);
	set_table_entry(&table[2], "busy_idx", &sd->busy_idx, sizeof(int), 0644, proc_dointvec_minmax,
			&load_idx_min, &load_idx_max);
	set_table_entry(&table[3], "idle_idx", &sd->idle_idx, sizeof(int), 0644, proc_dointvec_minmax,
			&load_idx_min, &load_idx_max);
	set_table_entry(&table[4], "newidle_idx", &sd->newidle_idx, sizeof(int), 0644, proc_dointvec_minmax,
			&load_idx_min, &load_idx_max);
	set_table_entry(&table[5], "wake_idx", &sd->wake_idx, sizeof(int), 0644, proc_dointvec_minmax,
			&load_idx_min, &load_idx_max);
	set_table_entry(&table[6], "forkexec_idx", &sd->forkexec_idx, sizeof(int), 0644, proc_dointvec_minmax,
			&load_idx_min, &load_idx_max);
	set_table_entry(&table[7], "busy_factor", &sd->busy_factor, sizeof(int), 0644, proc_dointvec_minmax);
	set_table_entry(&table[8], "imbalance_pct", &sd->imbalance_pct, sizeof(int), 0644, proc_dointvec_minmax);
	set_table_entry(&table[9], "cache_nice_tries", &sd->cache_nice_tries, sizeof(int), 0644,
			proc_dointvec_minmax);
	set_table_entry(&table[10], "flags", &sd->flags, sizeof(int), 0644, proc_dointvec_minmax);
	set_table_entry(&table[11], "name", const_cast<char *>(sd->name), 128, 0444, proc_dostring);
	return table;
}

// A directory entry of the given name; a failed allocation leaves it without a name or child.
void set_dir_entry(ctl_table *entry, const char *fmt, int n, ctl_table *child)
{
	char buf[32];
	snprintf(buf, sizeof(buf), fmt, n);
	entry->procname = kstrdup(buf, GFP_KERNEL);
	entry->mode = 0555;
	entry->child = child;
}

// Walks the CPU's domains twice, first to size the table and then to fill it. The domain chain
// must not change in between, or the second walk could run over the terminator. A CPU without
// domains gets a table holding just the terminator.
ctl_table *sd_alloc_ctl_cpu_table(int cpu)
{
	int domain_num = 0;
	sched_domain *sd;
	for_each_domain(cpu, sd)
		domain_num++;
	ctl_table *table = sd_alloc_ctl_entry(domain_num + 1);
	if (!table)
		return nullptr;
	int i = 0;
	for_each_domain(cpu, sd) {
		set_dir_entry(&table[i], "domain%d", i, sd_alloc_ctl_domain_table(sd));
		i++;
	}
	return table;
}

// Directory names are ours to free; file names are constants.
void sd_free_ctl_entry(ctl_table **tablep)
{
	// The mode, not the name, marks the end: a directory whose name could not be allocated still
	// has mode 0555, so the entries after it are freed too.
	for (ctl_table *entry = *tablep; entry->mode; entry++) {
		if (entry->child)
			sd_free_ctl_entry(&entry->child);
		// A missing handler tells a directory from a file. Children are released first, then the
		// name, and the array itself last.
		if (!entry->proc_handler)
			kfree(entry->procname);
	}
	kfree(*tablep);
	*tablep = nullptr;
}

}  // namespace

extern "C" {

// Expects the previous tree to have been unregistered; otherwise the new table would replace the
// old child pointer and the old one could no longer be freed. If the top allocation fails, nothing
// is registered.
void register_sched_domain_sysctl(void)
{
	WARN_ON(sd_sysctl_header);
	int cpu_num = num_possible_cpus();
	ctl_table *entry = sd_alloc_ctl_entry(cpu_num + 1);
	if (!entry)
		return;
	sd_ctl_dir[0].child = entry;
	int i;
	for_each_possible_cpu(i) {
		set_dir_entry(entry, "cpu%d", i, sd_alloc_ctl_cpu_table(i));
		entry++;
	}
	sd_sysctl_header = register_sysctl_table(sd_ctl_root);
}

// The order matters: the tables are withdrawn from proc before their memory is freed. The two
// tests are separate so that tables left by a failed registration are freed as well, and a second
// call finds nothing to do.
void unregister_sched_domain_sysctl(void)
{
	if (sd_sysctl_header)
		unregister_sysctl_table(sd_sysctl_header);
	sd_sysctl_header = nullptr;
	if (sd_ctl_dir[0].child)
		sd_free_ctl_entry(&sd_ctl_dir[0].child);
}

}  // extern "C"
