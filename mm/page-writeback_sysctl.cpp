// The vm tunables of dirty memory and their handlers: each write goes through the shared
// handler, and a successful one resets the other setting of its ratio/bytes pair. Apart from
// the dirty-page code, so that dirtying a page never pulls in the tunables tree.
#include <asm/page_types.h>
#include <quorv/sysctl.h>
#include <quorv/writeback.h>

namespace {
// The shared handlers reach these limits through extra1 and extra2 as untyped pointers, so each
// limit must have the type its handler reads: int for proc_dointvec_minmax, unsigned long for
// proc_doulongvec_minmax.
int zero;
int one = 1;
int one_hundred = 100;
// Lower limit of dirty_bytes: two pages, so 8192 with 4096-byte pages.
unsigned long dirty_bytes_min = 2 * PAGE_SIZE;
// Separate from the int above, because a 64-bit unsigned long read from that one would run past
// its end.
unsigned long one_ul = 1;
}  // namespace

extern "C" {
// In each row .data and .maxlen must describe the same variable, since the shared handlers work on
// that memory directly. The empty row at the end stops a walk over the table, so new rows go
// before it.
ctl_table vm_dirty_sysctls[] = {
	{.ctl_name = 0, .procname = "dirty_background_ratio", .data = &dirty_background_ratio,
	 .maxlen = sizeof(dirty_background_ratio), .mode = 0644, .child = nullptr, .parent = nullptr,
	 .proc_handler = dirty_background_ratio_handler, .strategy = nullptr, .extra1 = &zero,
	 .extra2 = &one_hundred},
	{.ctl_name = 0, .procname = "dirty_background_bytes", .data = &dirty_background_bytes,
	 .maxlen = sizeof(dirty_background_bytes), .mode = 0644, .child = nullptr, .parent = nullptr,
	 .proc_handler = dirty_background_bytes_handler, .strategy = nullptr, .extra1 = &one_ul,
	 .extra2 = nullptr},
	{.ctl_name = 0, .procname = "dirty_ratio", .data = &vm_dirty_ratio,
	 .maxlen = sizeof(vm_dirty_ratio), .mode = 0644, .child = nullptr, .parent = nullptr,
	 .proc_handler = dirty_ratio_handler, .strategy = nullptr, .extra1 = &zero,
	 .extra2 = &one_hundred},
	{.ctl_name = 0, .procname = "dirty_bytes", .data = &vm_dirty_bytes,
	 .maxlen = sizeof(vm_dirty_bytes), .mode = 0644, .child = nullptr, .parent = nullptr,
	 .proc_handler = dirty_bytes_handler, .strategy = nullptr, .extra1 = &dirty_bytes_min,
	 .extra2 = nullptr},
	{.ctl_name = 0, .procname = "dirty_writeback_centisecs", .data = &dirty_writeback_interval,
	 .maxlen = sizeof(dirty_writeback_interval), .mode = 0644, .child = nullptr,
	 .parent = nullptr, .proc_handler = dirty_writeback_centisecs_handler, .strategy = nullptr,
	 .extra1 = nullptr, .extra2 = nullptr},
	{.ctl_name = 0, .procname = "dirty_expire_centisecs", .data = &dirty_expire_interval,
	 .maxlen = sizeof(dirty_expire_interval), .mode = 0644, .child = nullptr, .parent = nullptr,
	 .proc_handler = proc_dointvec, .strategy = nullptr, .extra1 = nullptr, .extra2 = nullptr},
	// "laptop_mode" (shown in seconds, kept in jiffies) sits in the vm table itself.
	{.ctl_name = 0, .procname = "block_dump", .data = &block_dump, .maxlen = sizeof(block_dump),
	 .mode = 0644, .child = nullptr, .parent = nullptr, .proc_handler = proc_dointvec,
	 .strategy = nullptr, .extra1 = &zero, .extra2 = nullptr},
	{.ctl_name = 0, .procname = "highmem_is_dirtyable", .data = &vm_highmem_is_dirtyable,
	 .maxlen = sizeof(vm_highmem_is_dirtyable), .mode = 0644, .child = nullptr,
	 .parent = nullptr, .proc_handler = proc_dointvec_minmax, .strategy = nullptr,
	 .extra1 = &zero, .extra2 = &one},
	{},
};

int dirty_background_ratio_handler(ctl_table *table, int write, void __user *buffer,
				   size_t *lenp, loff_t *ppos)
{
	int ret = proc_dointvec_minmax(table, write, buffer, lenp, ppos);
	// Reads come through here too. Without the test of write, merely reading the file would wipe
	// the bytes setting.
	if (ret == 0 && write)
		dirty_background_bytes = 0;
	return ret;
}

int dirty_background_bytes_handler(ctl_table *table, int write, void __user *buffer,
				   size_t *lenp, loff_t *ppos)
{
	int ret = proc_doulongvec_minmax(table, write, buffer, lenp, ppos);
	if (ret == 0 && write)
		dirty_background_ratio = 0;
	return ret;
}

int dirty_ratio_handler(ctl_table *table, int write, void __user *buffer, size_t *lenp,
			loff_t *ppos)
{
	// Taken before the call, because the shared handler stores the new value into vm_dirty_ratio
	// through the table.
	int old_ratio = vm_dirty_ratio;
	int ret = proc_dointvec_minmax(table, write, buffer, lenp, ppos);
	// Writing the value already in force changes nothing: with a ratio of 20, another 20 skips
	// both steps, whereas the background handlers reset their counterpart on each successful
	// write.
	if (ret == 0 && write && vm_dirty_ratio != old_ratio) {
		update_completion_period();
		vm_dirty_bytes = 0;
	}
	return ret;
}

int dirty_bytes_handler(ctl_table *table, int write, void __user *buffer, size_t *lenp,
			loff_t *ppos)
{
	unsigned long old_bytes = vm_dirty_bytes;
	int ret = proc_doulongvec_minmax(table, write, buffer, lenp, ppos);
	// After a ratio has been set, vm_dirty_bytes is 0, so the first non-zero value stored here
	// counts as a change and clears the ratio.
	if (ret == 0 && write && vm_dirty_bytes != old_bytes) {
		update_completion_period();
		vm_dirty_ratio = 0;
	}
	return ret;
}

// This value has no counterpart to reset and its row gives no limits.
int dirty_writeback_centisecs_handler(ctl_table *table, int write, void __user *buffer,
				      size_t *lenp, loff_t *ppos)
{
	return proc_dointvec(table, write, buffer, lenp, ppos);
}
}
