// The local-APIC watchdog as a system device: suspend stops its counter on the suspending CPU
// and resume restarts it. It exists only when that watchdog came up usable.
#include <asm/nmi.h>
#include <quorv/bug.h>
#include <quorv/device.h>
#include <quorv/init.h>
#include <quorv/nmi.h>
#include <quorv/sysdev.h>

extern "C" int init_lapic_nmi_sysfs(void);

namespace {

bool nmi_suspended;

int active_count(void) { return __atomic_load_n(&nmi_active.counter, __ATOMIC_SEQ_CST); }

int lapic_nmi_suspend(sys_device *, pm_message)
{
	nmi_suspended = active_count() > 0;
	if (!nmi_suspended)
		return 0;
	stop_apic_nmi_watchdog(nullptr);
	BUG_ON(active_count() != 0);  // the other CPUs went down first
	return 0;
}

int lapic_nmi_resume(sys_device *)
{
	if (nmi_suspended)
		setup_apic_nmi_watchdog(nullptr);
	return 0;
}

sysdev_class nmi_sysclass = {
	.name = "lapic_nmi",
	.drivers = {},
	.shutdown = nullptr,
	.suspend = lapic_nmi_suspend,
	.resume = lapic_nmi_resume,
};

sys_device device_lapic_nmi = {.id = 0, .cls = &nmi_sysclass, .kobj = {}};

}  // namespace

extern "C" int init_lapic_nmi_sysfs(void)
{
	if (nmi_watchdog != NMI_LOCAL_APIC || active_count() < 0)
		return 0;
	int err = sysdev_class_register(&nmi_sysclass);
	if (!err)
		err = sysdev_register(&device_lapic_nmi);
	return err;
}
late_initcall(init_lapic_nmi_sysfs);
