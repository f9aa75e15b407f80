// Running one initcall: its result, and the state it must leave as it found it (preemption
// count, interrupts on), are checked and reported, and the state is restored.
#include <asm/irqflags.h>
#include <asm/thread_info.h>
#include <quorv/errno.h>
#include <quorv/ftrace.h>
#include <quorv/hardirq.h>
#include <quorv/init.h>
#include <quorv/moduleparam.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/timekeeping.h>

extern "C" {
// do_one_initcall notes the preemption count, calls the function, then compares and repairs the
// state before handing back the function's own result. With initcall_debug set it also prints and
// traces the call with its duration.
int initcall_debug;
}

module_param(initcall_debug, bool, 0644);

extern "C" int do_one_initcall(initcall_t fn)
{
	static char msgbuf[64];
	s64 calltime = 0;
	int count = preempt_count();

	boot_trace_call call;
	boot_trace_ret ret_record;
	if (initcall_debug) {
		call.caller = current->pid;
		printk("calling  %pF @ %i\n", (void *)fn, call.caller);
		calltime = ktime_get_ns();
		trace_boot_call(&call, fn);
		enable_boot_trace();
	}
	int ret = fn();
	if (initcall_debug) {
		disable_boot_trace();
		// The shift divides by 1024, so the microseconds are approximate: 2048000 ns is shown as
		// 2000.
		long long duration = (ktime_get_ns() - calltime) >> 10;
		ret_record.result = ret;
		ret_record.duration = (unsigned long long)duration;
		printk("initcall %pF returned %d after %Ld usecs\n", (void *)fn, ret, duration);
		trace_boot_ret(&ret_record, fn);
	}

	// The buffer is static and strlcat appends, so text from an earlier call must go first.
	msgbuf[0] = 0;
	// -ENODEV is not reported as an error here. Other error codes need initcall_debug, while the
	// two state checks below always report.
	if (ret && ret != -ENODEV && initcall_debug)
		snprintf(msgbuf, sizeof(msgbuf), "error code %d ", ret);
	if (preempt_count() != count) {
		strlcat(msgbuf, "preemption imbalance ", sizeof(msgbuf));
		current_thread_info()->preempt_count = count;
	}
	if (irqs_disabled()) {
		strlcat(msgbuf, "disabled interrupts ", sizeof(msgbuf));
		local_irq_enable();
	}
	if (msgbuf[0])
		printk("initcall %pF returned with %s\n", (void *)fn, msgbuf);
	return ret;
}
