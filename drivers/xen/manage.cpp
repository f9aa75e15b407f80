// What the tool stack asks of the guest through the store: "control/shutdown" (power off,
// reboot, suspend) and "control/sysrq" (a SysRq key). Suspending hands the whole domain to Xen
// from CPU 0 under stop-machine and rebuilds the guest's view of Xen when it comes back.
#include <asm/irqflags.h>
#include <asm/xen/hypercall.h>
#include <asm/xen/mmu.h>
#include <asm/xen/page.h>
#include <asm/xen/xen_ops.h>
#include <quorv/bug.h>
#include <quorv/cpumask.h>
#include <quorv/device.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/hrtimer.h>
#include <quorv/init.h>
#include <quorv/notifier.h>
#include <quorv/printk.h>
#include <quorv/reboot.h>
#include <quorv/slab.h>
#include <quorv/stop_machine.h>
#include <quorv/string.h>
#include <quorv/sysdev.h>
#include <quorv/sysrq.h>
#include <quorv/xen/events.h>
#include <quorv/xen/grant_table.h>
#include <quorv/xen/hvc_xen.h>
#include <quorv/xen/manage.h>
#include <quorv/xen/xen.h>
#include <quorv/xen/xenbus.h>

extern "C" {
int shutting_down = SHUTDOWN_INVALID;
}

namespace {

const pm_message_t pmsg_suspend = {PM_EVENT_SUSPEND};
const pm_message_t pmsg_resume = {PM_EVENT_RESUME};

// The save: the third argument names the start-info page, which Xen rewrites for a new domain.
int HYPERVISOR_suspend(unsigned long start_info_mfn)
{
	return (int)_hypercall<__HYPERVISOR_sched_op_compat>(SCHEDOP_shutdown, SHUTDOWN_suspend, start_info_mfn);
}

int xen_suspend(void *data)
{
	int *cancelled = (int *)data;
	BUG_ON(!irqs_disabled());
	int err = sysdev_suspend(pmsg_suspend);
	if (err) {
		printk(KERN_ERR "xen_suspend: sysdev_suspend failed: %d\n", err);
		return err;
	}
	xen_mm_pin_all();
	gnttab_suspend();
	xen_pre_suspend();
	// 1: cancelled, or only a checkpoint; 0: running in a new domain.
	*cancelled = HYPERVISOR_suspend(virt_to_mfn(xen_start_info));
	xen_post_suspend(*cancelled);
	gnttab_resume();
	xen_mm_unpin_all();
	if (!*cancelled) {
		xen_irq_resume();
		xen_console_resume();
		xen_timer_resume();
	}
	sysdev_resume();
	return 0;
}

int xen_hvm_suspend(void *data)
{
	int *cancelled = (int *)data;
	BUG_ON(!irqs_disabled());
	sched_shutdown r = {SHUTDOWN_suspend};
	*cancelled = HYPERVISOR_sched_op(SCHEDOP_shutdown, &r);
	xen_hvm_post_suspend(*cancelled);
	gnttab_resume();
	if (!*cancelled) {
		xen_irq_resume();
		xen_timer_resume();
	}
	return 0;
}

void do_suspend(void)
{
	int cancelled = 1;
	shutting_down = SHUTDOWN_SUSPEND;
	int err = stop_machine_create();
	if (err) {
		printk(KERN_ERR "xen suspend: failed to setup stop_machine %d\n", err);
		goto out;
	}
	err = dpm_suspend_start(pmsg_suspend);
	if (err) {
		printk(KERN_ERR "xen suspend: dpm_suspend_start %d\n", err);
		goto out_destroy_sm;
	}
	printk(KERN_DEBUG "suspending xenstore...\n");
	xs_suspend();
	err = dpm_suspend_noirq(pmsg_suspend);
	if (err) {
		printk(KERN_ERR "dpm_suspend_noirq failed: %d\n", err);
		goto out_resume;
	}
	err = stop_machine(xen_hvm_domain() ? xen_hvm_suspend : xen_suspend, &cancelled, cpumask_of(0));
	dpm_resume_noirq(pmsg_resume);
	if (err) {
		printk(KERN_ERR "failed to start xen_suspend: %d\n", err);
		cancelled = 1;
	}
out_resume:
	if (!cancelled) {
		xen_arch_resume();
		xs_resume();
	} else {
		xs_suspend_cancel();
	}
	dpm_resume_end(pmsg_resume);
	// Every CPU's timers are measured against a clock that jumped.
	clock_was_set();
out_destroy_sm:
	stop_machine_destroy();
out:
	shutting_down = SHUTDOWN_INVALID;
}

void shutdown_handler(xenbus_watch *, const char **, unsigned int)
{
	if (shutting_down != SHUTDOWN_INVALID)
		return;
	char *str;
	for (;;) {
		xenbus_transaction xbt;
		if (xenbus_transaction_start(&xbt))
			return;
		str = (char *)xenbus_read(xbt, "control", "shutdown", nullptr);
		// Our own clearing of the node comes back here as an empty value.
		if (IS_ERR(str) || !*str) {
			if (!IS_ERR(str))
				kfree(str);
			xenbus_transaction_end(xbt, 1);
			return;
		}
		xenbus_write(xbt, "control", "shutdown", "");
		int err = xenbus_transaction_end(xbt, 0);
		if (err != -EAGAIN)
			break;
		kfree(str);
	}
	if (!strcmp(str, "poweroff") || !strcmp(str, "halt")) {
		shutting_down = SHUTDOWN_POWEROFF;
		orderly_poweroff(false);
	} else if (!strcmp(str, "reboot")) {
		shutting_down = SHUTDOWN_POWEROFF;
		ctrl_alt_del();
	} else if (!strcmp(str, "suspend")) {
		do_suspend();
	} else {
		printk(KERN_INFO "Ignoring shutdown request: %s\n", str);
		shutting_down = SHUTDOWN_INVALID;
	}
	kfree(str);
}

void sysrq_handler(xenbus_watch *, const char **, unsigned int)
{
	char sysrq_key = '\0';
	for (;;) {
		xenbus_transaction xbt;
		if (xenbus_transaction_start(&xbt))
			return;
		if (xenbus_scanf(xbt, "control", "sysrq", "%c", &sysrq_key) != 1) {
			printk(KERN_ERR "Unable to read sysrq code in control/sysrq\n");
			xenbus_transaction_end(xbt, 1);
			return;
		}
		if (sysrq_key != '\0')
			xenbus_printf(xbt, "control", "sysrq", "%c", '\0');
		if (xenbus_transaction_end(xbt, 0) != -EAGAIN)
			break;
	}
	if (sysrq_key != '\0')
		handle_sysrq(sysrq_key, nullptr);
}

int shutdown_event(notifier_block *, unsigned long, void *)
{
	int err = register_xenbus_watch(&shutdown_watch);
	if (err) {
		printk(KERN_ERR "Failed to set shutdown watcher\n");
		return NOTIFY_DONE;
	}
	err = register_xenbus_watch(&sysrq_watch);
	if (err)
		printk(KERN_ERR "Failed to set sysrq watcher\n");
	return NOTIFY_DONE;
}

notifier_block xenstore_notifier = {shutdown_event, nullptr, 0};

}  // namespace

extern "C" {

xenbus_watch shutdown_watch = {{nullptr, nullptr}, "control/shutdown", shutdown_handler};
xenbus_watch sysrq_watch = {{nullptr, nullptr}, "control/sysrq", sysrq_handler};

int xen_setup_shutdown_event(void)
{
	register_xenstore_notifier(&xenstore_notifier);
	return 0;
}
EXPORT_SYMBOL(xen_setup_shutdown_event);

int __setup_shutdown_event(void)
{
	if (xen_pv_domain())
		return xen_setup_shutdown_event();
	// An HVM guest's platform device sets the watches up once it is found.
	if (xen_hvm_domain())
		return 0;
	return -ENODEV;
}
subsys_initcall(__setup_shutdown_event);

}  // extern "C"
