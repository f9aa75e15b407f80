// The suspend core (placeholder until the freezer, device suspend and the real-mode wake-up code
// exist): a platform's operations are kept, but no transition starts; no wake-up address is set.
#include <quorv/errno.h>
#include <quorv/suspend.h>

extern "C" {
unsigned long acpi_wakeup_address;
static platform_suspend_ops *suspend_ops;
static platform_hibernation_ops *hibernation_ops;

void suspend_set_ops(platform_suspend_ops *ops) { suspend_ops = ops; }
void hibernation_set_ops(platform_hibernation_ops *ops) { hibernation_ops = ops; }

int pm_suspend(suspend_state_t state)
{
	if (state <= PM_SUSPEND_ON || state >= PM_SUSPEND_MAX)
		return -EINVAL;
	if (!suspend_ops || !suspend_ops->valid || !suspend_ops->valid(state))
		return -ENODEV;
	return -ENOSYS;
}
}

extern "C" {
int acpi_save_state_mem(void) { return -ENOSYS; }
void acpi_restore_state_mem(void) {}
void do_suspend_lowlevel(void) {}
}
