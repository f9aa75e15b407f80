// The Xen guest's own state (domain kind, start-of-day page, shared-info page, per-CPU vcpu
// slot, the vcpus holding a context), the two hypercalls with older fall-back numbers, the
// banner and the machine operations.
#include <asm/paravirt.h>
#include <asm/reboot.h>
#include <asm/xen/hypercall.h>
#include <asm/xen/smp.h>
#include <asm/xen/xen_ops.h>
#include <quorv/bug.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/kernel.h>
#include <quorv/printk.h>
#include <quorv/string.h>
#include <quorv/xen/xen.h>

extern "C" {
xen_domain_kind xen_domain_type = XEN_NATIVE;
EXPORT_SYMBOL(xen_domain_type);
start_info *xen_start_info;
EXPORT_SYMBOL(xen_start_info);
// Read before the real page is mapped: vcpu state there reads as all clear.
shared_info xen_dummy_shared_info;
shared_info *HYPERVISOR_shared_info = &xen_dummy_shared_info;
DEFINE_PER_CPU(vcpu_info *, xen_vcpu);
cpumask xen_cpu_initialized_map;
}

namespace {

// Retries an operation on its compat number: the command word, then the argument union.
template <typename Rec, size_t ArgSize>
int xen_compat_op(int cmd, void *arg, int (*issue)(Rec *))
{
	Rec op;
	op.cmd = (u32)cmd;
	memcpy(op.u, arg, ArgSize);
	int rc = issue(&op);
	memcpy(arg, op.u, ArgSize);
	return rc;
}

}  // namespace

extern "C" int HYPERVISOR_event_channel_op(int cmd, void *arg)
{
	int rc = (int)_hypercall<__HYPERVISOR_event_channel_op>(cmd, xen_ptr(arg));
	if (rc == -ENOSYS)
		rc = xen_compat_op<evtchn_op, EVTCHNOP_ARG_SIZE>(cmd, arg, HYPERVISOR_event_channel_op_compat);
	return rc;
}

extern "C" int HYPERVISOR_physdev_op(int cmd, void *arg)
{
	int rc = (int)_hypercall<__HYPERVISOR_physdev_op>(cmd, xen_ptr(arg));
	if (rc == -ENOSYS)
		rc = xen_compat_op<physdev_op, PHYSDEVOP_ARG_SIZE>(cmd, arg, HYPERVISOR_physdev_op_compat);
	return rc;
}

extern "C" void xen_banner(void)
{
	unsigned int version = (unsigned int)HYPERVISOR_xen_version(XENVER_version, nullptr);
	char extra[XEN_EXTRAVERSION_LEN + 1] = {};

	HYPERVISOR_xen_version(XENVER_extraversion, extra);
	extra[XEN_EXTRAVERSION_LEN] = '\0';
	printk(KERN_INFO "Booting paravirtualized kernel on %s\n", pv_info.name);
	printk(KERN_INFO "Xen version: %d.%d%s%s\n", version >> 16, version & 0xffff, extra,
	       xen_feature(XENFEAT_mmu_pt_update_preserve_ad) ? " (preserve-AD)" : "");
}

namespace {

void xen_reboot(u32 reason)
{
	sched_shutdown r = {reason};
	if (HYPERVISOR_sched_op(SCHEDOP_shutdown, &r))
		BUG();
}

}  // namespace

extern "C" {
void xen_restart(char *) { xen_reboot(SHUTDOWN_reboot); }
void xen_emergency_restart(void) { xen_reboot(SHUTDOWN_reboot); }
void xen_machine_halt(void) { xen_reboot(SHUTDOWN_poweroff); }
void xen_crash_shutdown(pt_regs *) { xen_reboot(SHUTDOWN_crash); }

const struct machine_ops xen_machine_ops = {
	.restart = xen_restart,
	.halt = xen_machine_halt,
	.power_off = xen_machine_halt,
	.shutdown = xen_machine_halt,
	.crash_shutdown = xen_crash_shutdown,
	.emergency_restart = xen_emergency_restart,
};
}
