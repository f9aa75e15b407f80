// Per-CPU arrays of MSR values for the mask forms of the MSR helpers.
#include <asm/msr.h>
#include <quorv/export.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>

extern "C" {

struct msr *msrs_alloc(void)
{
	struct msr *msrs = alloc_percpu(struct msr);
	if (!msrs) {
		printk(KERN_WARNING "%s: error allocating msrs\n", "msrs_alloc");
		return nullptr;
	}
	return msrs;
}
EXPORT_SYMBOL(msrs_alloc);

void msrs_free(struct msr *msrs) { free_percpu(msrs); }
EXPORT_SYMBOL(msrs_free);

}
