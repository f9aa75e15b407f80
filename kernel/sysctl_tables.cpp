// The kernel's own tunables: the five top directories and their base entries, start-up of the
// tree, and the registration of the tables other subsystems keep next to their variables.
#include <asm/kdebug.h>
#include <asm/nmi.h>
#include <asm/setup.h>
#include <asm/traps.h>
#include <quorv/acct.h>
#include <quorv/aio.h>
#include <quorv/beancounter.h>
#include <quorv/binfmts.h>
#include <quorv/blkdev.h>
#include <quorv/dcache.h>
#include <quorv/dnotify.h>
#include <quorv/elf.h>
#include <quorv/fdtable.h>
#include <quorv/file.h>
#include <quorv/fs.h>
#include <quorv/eventpoll.h>
#include <quorv/highuid.h>
#include <quorv/hugetlb.h>
#include <quorv/hung_task.h>
#include <quorv/init.h>
#include <quorv/inotify.h>
#include <quorv/initrd.h>
#include <quorv/kernel.h>
#include <quorv/keyboard.h>
#include <quorv/key.h>
#include <quorv/kmod.h>
#include <quorv/kobject.h>
#include <quorv/locks.h>
#include <quorv/mm.h>
#include <quorv/mmzone.h>
#include <quorv/module.h>
#include <quorv/oom.h>
#include <quorv/panic.h>
#include <quorv/pid.h>
#include <quorv/pty.h>
#include <quorv/printk.h>
#include <quorv/random.h>
#include <quorv/reboot.h>
#include <quorv/rtmutex.h>
#include <quorv/sched.h>
#include <quorv/security.h>
#include <quorv/signal.h>
#include <quorv/slow-work.h>
#include <quorv/swap.h>
#include <quorv/sysctl.h>
#include <quorv/syslog.h>
#include <quorv/sysrq.h>
#include <quorv/timer.h>
#include <quorv/ve.h>
#include <quorv/vmstat.h>
#include <quorv/writeback.h>
#include <stddef.h>

namespace {
// The table entries hold pointers to their bounds, not values, so the bounds need objects that
// last. Many entries share zero and max_uid16, so changing one of these changes the limit of each
// entry that points to it.
int zero;
int ten_thousand = 10000;
int one = 1;
int one_hundred = 100;
int max_uid16 = 65535;
// Shown through a read-only entry of kern_table, not used as a bound.
int ngroups_max = 65536;
int min_percpu_pagelist_fract = 8;
// Bounds for unsigned long variables have that type themselves: do_proc_doulongvec reads extra1
// and extra2 as unsigned long, so the int bounds above would be read at the wrong width wherever
// the two sizes differ.
unsigned long zero_ul;
unsigned long long_max = 0x7fffffffUL;
unsigned long hugetlb_zero;
// The largest unsigned long, which no value can exceed, so as an upper bound it refuses nothing.
unsigned long hugetlb_infinity = ~0UL;

// Arguments are positional: number, name, variable, size in bytes, mode, text handler, strategy,
// and the two extras. What the extras mean depends on the handler: bounds for the minmax ones, an
// offset for proc_dointvec_ve. The parent stays null until set_parents fills it in.
#define CTL_ENTRY(num, name, var, len, md, handler, strat, e1, e2)                              \
	{ .ctl_name = (num), .procname = (name), .data = (var), .maxlen = (int)(len), .mode = (md), \
	  .child = nullptr, .parent = nullptr, .proc_handler = (handler), .strategy = (strat),        \
	  .extra1 = (e1), .extra2 = (e2) }
// A single int without bounds: proc_dointvec takes the number as it is, so a variable that needs a
// range has to use CTL_ENTRY with a minmax handler.
#define INT(num, name, var, md) CTL_ENTRY(num, name, var, sizeof(int), md, proc_dointvec, nullptr, nullptr, nullptr)
// A directory has children instead of data and a handler. The child pointer is what makes
// set_parents descend into it.
#define DIRECTORY(num, name, kids)                                                                   \
	{ .ctl_name = (num), .procname = (name), .data = nullptr, .maxlen = 0, .mode = 0555,         \
	  .child = (kids), .parent = nullptr, .proc_handler = nullptr, .strategy = nullptr,           \
	  .extra1 = nullptr, .extra2 = nullptr }

// The empty last entry ends the table, so new entries go before it. A size of several ints makes a
// vector: printk shows four numbers on one line. cad_pid and randomize_va_space leave the data
// null because their handlers supply the address; the generic walk would answer a null with an
// empty result. modules_disabled has 1 as both bounds, so writing 0 gives -EINVAL and the variable
// cannot be put back this way.
ctl_table kern_table[] = {
	INT(KERN_PANIC, "panic", &panic_timeout, 0644),
	CTL_ENTRY(0, "tainted", &tainted_mask, sizeof(long), 0644, proc_taint, nullptr, nullptr, nullptr),
	INT(KERN_REALROOTDEV, "real-root-dev", &real_root_dev, 0644),
	INT(0, "silence-level", &silence_level, 0644),
	INT(0, "alloc_fail_warn", &alloc_fail_warn, 0644),
	CTL_ENTRY(KERN_MODPROBE, "modprobe", modprobe_path, KMOD_PATH_LEN, 0644, proc_dostring,
	      sysctl_string, nullptr, nullptr),
	// Once set, no module loads or unloads until reboot.
	CTL_ENTRY(0, "modules_disabled", &modules_disabled, sizeof(int), 0644, proc_dointvec_minmax,
	      nullptr, &one, &one),
	CTL_ENTRY(KERN_HOTPLUG, "hotplug", uevent_helper, UEVENT_HELPER_PATH_LEN, 0644, proc_dostring,
	      sysctl_string, nullptr, nullptr),
	CTL_ENTRY(0, "cad_pid", nullptr, sizeof(int), 0600, proc_do_cad_pid, nullptr, nullptr, nullptr),
	INT(KERN_PANIC_ON_OOPS, "panic_on_oops", &panic_on_oops, 0644),
	CTL_ENTRY(KERN_PRINTK, "printk", console_printk, 4 * sizeof(int), 0644, proc_dointvec, nullptr,
	      nullptr, nullptr),
	CTL_ENTRY(KERN_PRINTK_RATELIMIT, "printk_ratelimit", &printk_ratelimit_state.interval, sizeof(int),
	      0644, proc_dointvec_jiffies, sysctl_jiffies, nullptr, nullptr),
	INT(KERN_PRINTK_RATELIMIT_BURST, "printk_ratelimit_burst", &printk_ratelimit_state.burst, 0644),
	CTL_ENTRY(0, "printk_delay", &printk_delay_msec, sizeof(int), 0644, proc_dointvec_minmax,
	      sysctl_intvec, &zero, &ten_thousand),
	INT(KERN_SYSRQ, "sysrq", &__sysrq_enabled, 0644),
	INT(0, "sysrq-key", &sysrq_key_scancode, 0644),
	INT(KERN_PANIC_ON_NMI, "panic_on_unrecovered_nmi", &panic_on_unrecovered_nmi, 0644),
	INT(KERN_UNKNOWN_NMI_PANIC, "unknown_nmi_panic", &unknown_nmi_panic, 0644),
	CTL_ENTRY(0, "nmi_watchdog", &nmi_watchdog_enabled, sizeof(int), 0644, proc_nmi_enabled, nullptr,
	      nullptr, nullptr),
	INT(0, "panic_on_io_nmi", &panic_on_io_nmi, 0644),
	INT(0, "blk_iopoll", &blk_iopoll_enabled, 0644),
	INT(KERN_BOOTLOADER_TYPE, "bootloader_type", &bootloader_type, 0444),
	INT(0, "bootloader_version", &bootloader_version, 0444),
	INT(0, "kstack_depth_to_print", &kstack_depth_to_print, 0644),
	INT(0, "io_delay_type", &io_delay_type, 0644),
	CTL_ENTRY(KERN_RANDOMIZE, "randomize_va_space", nullptr, sizeof(int), 0644, proc_dointvec_ve,
	      sysctl_data_ve, (void *)offsetof(ve_struct, _randomize_va_space), nullptr),
	INT(KERN_MAX_LOCK_DEPTH, "max_lock_depth", &max_lock_depth, 0644),
	INT(0, "timer_migration", &sysctl_timer_migration, 0644),
	INT(0, "print-fatal-signals", &print_fatal_signals, 0644),
	INT(KERN_CTLALTDEL, "ctrl-alt-del", &C_A_D, 0644),
	CTL_ENTRY(KERN_ACCT, "acct", &acct_parm, sizeof(acct_parm), 0644, proc_dointvec, nullptr, nullptr, nullptr),
	INT(KERN_MAX_THREADS, "threads-max", &max_threads, 0644),
	CTL_ENTRY(KERN_OVERFLOWUID, "overflowuid", &overflowuid, sizeof(int), 0644, proc_dointvec_minmax,
	      sysctl_intvec, &zero, &max_uid16),
	CTL_ENTRY(KERN_OVERFLOWGID, "overflowgid", &overflowgid, sizeof(int), 0644, proc_dointvec_minmax,
	      sysctl_intvec, &zero, &max_uid16),
	CTL_ENTRY(KERN_PIDMAX, "pid_max", &pid_max, sizeof(int), 0644, proc_dointvec_minmax, sysctl_intvec,
	      &pid_max_min, &pid_max_max),
	CTL_ENTRY(KERN_NGROUPS_MAX, "ngroups_max", &ngroups_max, sizeof(int), 0444, proc_dointvec, nullptr,
	      nullptr, nullptr),
	CTL_ENTRY(0, "poweroff_cmd", poweroff_cmd, POWEROFF_CMD_LEN, 0644, proc_dostring, sysctl_string,
	      nullptr, nullptr),
	DIRECTORY(0, "slow-work", slow_work_sysctls),
	DIRECTORY(0, "keys", key_sysctls),
	DIRECTORY(KERN_RANDOM, "random", random_table),
	DIRECTORY(KERN_PTY, "pty", pty_table),
	{},
};

// Where proc_dointvec_minmax is used, the extras are the accepted range: swappiness takes 0 to
// 100, and writing 101 gives -EINVAL and leaves the old value. Several entries go through handlers
// of their own subsystem instead, and the two hugepage counts with null data depend on that.
// laptop_mode and stat_interval are written in seconds but kept in jiffies, so code that uses the
// variables must not take them for seconds.
ctl_table vm_table[] = {
	CTL_ENTRY(VM_OVERCOMMIT_MEMORY, "overcommit_memory", &sysctl_overcommit_memory, sizeof(int), 0644,
	      proc_dointvec, nullptr, nullptr, nullptr),
	INT(VM_OVERCOMMIT_RATIO, "overcommit_ratio", &sysctl_overcommit_ratio, 0644),
	INT(VM_PAGE_CLUSTER, "page-cluster", &page_cluster, 0644),
	CTL_ENTRY(VM_SWAPPINESS, "swappiness", &vm_swappiness, sizeof(int), 0644, proc_dointvec_minmax,
	      sysctl_intvec, &zero, &one_hundred),
	CTL_ENTRY(0, "nr_hugepages", nullptr, sizeof(unsigned long), 0644, hugetlb_sysctl_handler,
	      nullptr, &hugetlb_zero, &hugetlb_infinity),
	CTL_ENTRY(0, "hugepages_treat_as_movable", &hugepages_treat_as_movable, sizeof(int), 0644,
	      hugetlb_treat_movable_handler, nullptr, nullptr, nullptr),
	CTL_ENTRY(0, "nr_overcommit_hugepages", nullptr, sizeof(unsigned long), 0644,
	      hugetlb_overcommit_handler, nullptr, &hugetlb_zero, &hugetlb_infinity),
	CTL_ENTRY(VM_HUGETLB_GROUP, "hugetlb_shm_group", &sysctl_hugetlb_shm_group, sizeof(gid_t), 0644,
	      proc_dointvec, nullptr, nullptr, nullptr),
	CTL_ENTRY(VM_LOWMEM_RESERVE_RATIO, "lowmem_reserve_ratio", sysctl_lowmem_reserve_ratio,
	      sizeof(sysctl_lowmem_reserve_ratio), 0644, lowmem_reserve_ratio_sysctl_handler,
	      sysctl_intvec, nullptr, nullptr),
	CTL_ENTRY(VM_MIN_FREE_KBYTES, "min_free_kbytes", &min_free_kbytes, sizeof(int), 0644,
	      min_free_kbytes_sysctl_handler, sysctl_intvec, &zero, nullptr),
	CTL_ENTRY(VM_PERCPU_PAGELIST_FRACTION, "percpu_pagelist_fraction", &percpu_pagelist_fraction,
	      sizeof(int), 0644, percpu_pagelist_fraction_sysctl_handler, sysctl_intvec,
	      &min_percpu_pagelist_fract, nullptr),
	INT(VM_MAX_MAP_COUNT, "max_map_count", &sysctl_max_map_count, 0644),
	CTL_ENTRY(VM_VDSO_ENABLED, "vdso_enabled", &vdso_enabled, sizeof(int), 0644, proc_dointvec,
	      sysctl_intvec, &zero, nullptr),
	CTL_ENTRY(VM_LAPTOP_MODE, "laptop_mode", &laptop_mode, sizeof(int), 0644, proc_dointvec_jiffies,
	      sysctl_jiffies, nullptr, nullptr),
	CTL_ENTRY(0, "stat_interval", &sysctl_stat_interval, sizeof(int), 0644, proc_dointvec_jiffies,
	      sysctl_jiffies, nullptr, nullptr),
	CTL_ENTRY(VM_LEGACY_VA_LAYOUT, "legacy_va_layout", &sysctl_legacy_va_layout, sizeof(int), 0644,
	      proc_dointvec, sysctl_intvec, &zero, nullptr),
	CTL_ENTRY(VM_DROP_PAGECACHE, "drop_caches", &sysctl_drop_caches, sizeof(int), 0644,
	      drop_caches_sysctl_handler, sysctl_intvec, nullptr, nullptr),
	INT(VM_VFS_CACHE_PRESSURE, "vfs_cache_pressure", &sysctl_vfs_cache_pressure, 0644),
	INT(0, "odirect_enable", &odirect_enable, 0644),
	CTL_ENTRY(0, "mmap_min_addr", &mmap_min_addr, sizeof(unsigned long), 0644, mmap_min_addr_handler,
	      nullptr, &zero_ul, &long_max),
	{},
};

// inode-nr and inode-state start at the same address and differ in length, 2 and 7 ints, so the
// first two numbers of both are the same. These entries and dentry-state print a structure as a
// plain row of ints, so the order of its leading fields is what user space sees; reordering them
// changes the files. The aio entries use the unsigned long handler, so their variables must have
// that width.
ctl_table fs_table[] = {
	CTL_ENTRY(FS_NRINODE, "inode-nr", &inodes_stat, 2 * sizeof(int), 0444, proc_dointvec, nullptr,
	      nullptr, nullptr),
	CTL_ENTRY(FS_STATINODE, "inode-state", &inodes_stat, 7 * sizeof(int), 0444, proc_dointvec, nullptr,
	      nullptr, nullptr),
	CTL_ENTRY(0, "nr_open", &sysctl_nr_open, sizeof(int), 0644, proc_dointvec_minmax, nullptr,
	      &sysctl_nr_open_min, &sysctl_nr_open_max),
	CTL_ENTRY(FS_DENTRY, "dentry-state", &dentry_stat, 6 * sizeof(int), 0444, proc_dointvec, nullptr,
	      nullptr, nullptr),
	CTL_ENTRY(FS_SUID_DUMPABLE, "suid_dumpable", &suid_dumpable, sizeof(int), 0644, proc_dointvec_minmax,
	      sysctl_intvec, &zero, nullptr),
	CTL_ENTRY(FS_OVERFLOWUID, "overflowuid", &fs_overflowuid, sizeof(int), 0644, proc_dointvec_minmax,
	      sysctl_intvec, &zero, &max_uid16),
	CTL_ENTRY(FS_OVERFLOWGID, "overflowgid", &fs_overflowgid, sizeof(int), 0644, proc_dointvec_minmax,
	      sysctl_intvec, &zero, &max_uid16),
	INT(FS_LEASES, "leases-enable", &leases_enable, 0644),
	INT(FS_LEASE_TIME, "lease-break-time", &lease_break_time, 0644),
	DIRECTORY(0, "epoll", epoll_table),
	INT(FS_DIR_NOTIFY, "dir-notify-enable", &dir_notify_enable, 0644),
	DIRECTORY(0, "inotify", inotify_table),
	CTL_ENTRY(0, "aio-nr", &aio_nr, sizeof(aio_nr), 0444, proc_doulongvec_minmax, nullptr, nullptr,
	      nullptr),
	CTL_ENTRY(0, "aio-max-nr", &aio_max_nr, sizeof(aio_max_nr), 0644, proc_doulongvec_minmax, nullptr,
	      nullptr, nullptr),
	{},
};

// exception-trace has a lower bound of 0 and no upper one. Both entries have number 0 and are
// found by name.
ctl_table debug_table[] = {
	CTL_ENTRY(0, "exception-trace", &show_unhandled_signals, sizeof(int), 0644, proc_dointvec_minmax,
	      nullptr, &zero, nullptr),
	INT(0, "decode_call_traces", &decode_call_traces, 0644),
	{},
};

// Holds just the terminator, so the directory exists but starts out empty.
ctl_table dev_table[] = {
	{},
};

// A path is a list of name and number pairs ended by a null name. The name and number repeat those
// of the matching directory in root_table and have to stay in step with it, since the tables
// registered under the path are meant to appear in that directory.
const ctl_path kern_path[] = {{"kernel", CTL_KERN}, {nullptr, 0}};
const ctl_path vm_path[] = {{"vm", CTL_VM}, {nullptr, 0}};
const ctl_path fs_path[] = {{"fs", CTL_FS}, {nullptr, 0}};

// Gives the entry below an address and a size. Its text handler points a copy of the entry at a
// local instead, so this variable neither supplies the value read nor receives the one written.
int pid_ns_hide_child_dummy;

// Kept apart from kern_table and registered by its own initcall, under the same "kernel" path.
// Mode 0600 limits it to the owner, unlike most entries of that directory.
ctl_table pid_ns_ctl_table[] = {
	CTL_ENTRY(0, "pid_ns_hide_child", &pid_ns_hide_child_dummy, sizeof(int), 0600,
	      proc_pid_ns_hide_child, nullptr, nullptr, nullptr),
	{},
};

void set_parents(ctl_table *parent, ctl_table *table)
{
	// The end is an entry with neither number nor name. Testing both matters, since many entries
	// have number 0 and only a name; stopping at the first zero number would cut kern_table short
	// at "tainted".
	for (; table->ctl_name || table->procname; table++) {
		// Each entry has room for one parent, so a child table can hang under a single directory;
		// under two, the one visited last would win.
		table->parent = parent;
		if (table->child)
			set_parents(table, table->child);
	}
}

// Wraps sysctl_init in the int-returning form an initcall needs; it has no failure to report.
int sysctl_start(void)
{
	sysctl_init();
	return 0;
}

// Tables kept next to their variables elsewhere, registered after the tree is set up.
int sysctl_register_subsystems(void)
{
	// Pairs of place and table. A null path marks a table that is registered from the root and so
	// brings its own directories.
	struct {
		const ctl_path *path;
		ctl_table *table;
	} const tables[] = {
		{kern_path, watchdog_sysctls},
		{kern_path, sched_sysctls},
		{vm_path, vm_oom_sysctls},
		{vm_path, vm_dirty_sysctls},
		{vm_path, vm_memory_failure_sysctls},
		{vm_path, vm_vmscan_sysctls},
		{fs_path, fs_file_sysctls},
		{nullptr, ub_sysctl_root},
	};
	for (const auto &t : tables) {
		// The header is only tested, not kept, so nothing here can unregister these tables later;
		// they are meant to stay.
		ctl_table_header *h = t.path ? register_sysctl_paths(t.path, t.table)
					     : register_sysctl_table(t.table);
		// One table that fails is logged and the loop goes on, so the remaining subsystems still
		// get their entries.
		if (!h)
			printk(KERN_ERR "sysctl: a subsystem table could not be registered\n");
	}
	return 0;
}
}  // namespace

extern "C" {

// Defined outside the unnamed namespace, with C linkage, so that code in other files can refer to
// it by name. The tables it points to stay private and are reached through it. A new top directory
// needs a line here before the terminator.
ctl_table root_table[] = {
	DIRECTORY(CTL_KERN, "kernel", kern_table),
	DIRECTORY(CTL_VM, "vm", vm_table),
	DIRECTORY(CTL_FS, "fs", fs_table),
	DIRECTORY(CTL_DEBUG, "debug", debug_table),
	DIRECTORY(CTL_DEV, "dev", dev_table),
	{},
};

void sysctl_init(void)
{
	// Parents are linked before the check, so the check is given a complete tree. The top entries
	// get a null parent, which marks them as the root level; for example, "panic" points to
	// "kernel", and "kernel" points to nothing.
	set_parents(nullptr, root_table);
	sysctl_check_table(nullptr, root_table);
}

// Registers the hide-child entry on its own, so it does not depend on the list in
// sysctl_register_subsystems.
int pid_ns_sysctl_init(void)
{
	register_sysctl_paths(kern_path, pid_ns_ctl_table);
	return 0;
}

}

// Core initcalls run before late ones, so the parents of the base tree are linked by the time the
// two registrations below add to it. Moving either registration to an earlier level than this one
// would break that order.
core_initcall(sysctl_start);
late_initcall(sysctl_register_subsystems);
late_initcall(pid_ns_sysctl_init);
