// The reclaim knob in "vm": writing a nonzero number rescues every zone's unevictable pages
// that may be reclaimed again; the value never sticks, so reading gives 0.
#include <quorv/mm.h>
#include <quorv/swap.h>
#include <quorv/sysctl.h>

#include "vmscan_internal.h"

extern "C" {
unsigned long scan_unevictable_pages;

int scan_unevictable_handler(ctl_table *table, int write, void __user *buffer, size_t *lenp, loff_t *ppos)
{
	int err = proc_doulongvec_minmax(table, write, buffer, lenp, ppos);
	if (err)
		return err;
	if (write && *(unsigned long *)table->data)
		scan_all_zones_unevictable_pages();
	scan_unevictable_pages = 0;
	return 0;
}

ctl_table vm_vmscan_sysctls[] = {
	{.ctl_name = 0, .procname = "scan_unevictable_pages", .data = &scan_unevictable_pages,
	 .maxlen = sizeof(scan_unevictable_pages), .mode = 0644, .child = nullptr, .parent = nullptr,
	 .proc_handler = scan_unevictable_handler, .strategy = nullptr, .extra1 = nullptr, .extra2 = nullptr},
	{},
};
}
