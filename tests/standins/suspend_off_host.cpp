// The suspend and hibernation cores and the processor's S3 path on the host: a platform's
// operations are kept, no transition starts, and there is no real-mode wake-up program (so no
// wake-up address).
#include <quorv/errno.h>
#include <quorv/suspend.h>


unsigned long acpi_wakeup_address;
// The preferred image size hibernation's preallocation reads (its sysfs file's default).
unsigned long image_size = 500UL * 1024 * 1024;

namespace {
platform_suspend_ops *kept_ops;
platform_hibernation_ops *kept_hibernation_ops;
}

void suspend_set_ops(platform_suspend_ops *ops) { kept_ops = ops; }
int valid_state(suspend_state_t state) { return kept_ops && kept_ops->valid && kept_ops->valid(state); }
int suspend_valid_only_mem(suspend_state_t state) { return state == PM_SUSPEND_MEM; }
int enter_state(suspend_state_t) { return -ENOSYS; }
int suspend_devices_and_enter(suspend_state_t) { return -ENOSYS; }
void arch_suspend_disable_irqs(void) {}
void arch_suspend_enable_irqs(void) {}
int pm_suspend(suspend_state_t state) { return state > PM_SUSPEND_ON && state <= PM_SUSPEND_MAX ? -ENOSYS : -EINVAL; }
int acpi_save_state_mem(void) { return -ENOSYS; }
void acpi_restore_state_mem(void) {}
void do_suspend_lowlevel(void) {}
void hibernation_set_ops(platform_hibernation_ops *ops) { kept_hibernation_ops = ops; }
int hibernate(void) { return -ENOSYS; }
