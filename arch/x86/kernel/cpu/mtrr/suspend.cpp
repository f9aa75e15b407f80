// The end of the range registers' set-up: the vendor interfaces keep no state in memory, so
// their registers are saved at suspend and reloaded at resume; the generic interface instead
// reports CPUs whose firmware left them differing from the boot CPU.
#include <quorv/cpu_dev.h>
#include <quorv/device.h>
#include <quorv/init.h>
#include <quorv/sysdev.h>

#include "mtrr.h"

namespace {

struct mtrr_value {
	mtrr_type ltype;
	unsigned long lbase;
	unsigned long lsize;
};

mtrr_value saved_ranges[MAX_VAR_RANGES];

int mtrr_save(sys_device *, pm_message)
{
	for (unsigned int i = 0; i < num_var_ranges; i++)
		mtrr_if->get(i, &saved_ranges[i].lbase, &saved_ranges[i].lsize, &saved_ranges[i].ltype);
	return 0;
}

int mtrr_restore(sys_device *)
{
	for (unsigned int i = 0; i < num_var_ranges; i++)
		if (saved_ranges[i].lsize)
			set_mtrr(i, saved_ranges[i].lbase, saved_ranges[i].lsize, saved_ranges[i].ltype);
	return 0;
}

sysdev_driver mtrr_sysdev_driver = {
	.entry = {},
	.add = nullptr,
	.remove = nullptr,
	.shutdown = nullptr,
	.resume = mtrr_restore,
	.suspend = mtrr_save,
};

int __init mtrr_init_finialize(void)
{
	if (!mtrr_if)
		return 0;
	if (!mtrr_if->use_intel_if) {
		sysdev_driver_register(&cpu_sysdev_class, &mtrr_sysdev_driver);
		return 0;
	}
	if (!changed_by_mtrr_cleanup)
		mtrr_state_warn();
	return 0;
}
subsys_initcall(mtrr_init_finialize);

}  // namespace
