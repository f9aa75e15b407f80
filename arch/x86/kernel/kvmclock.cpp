// The KVM clock: per-CPU time records the host keeps, registered through an MSR and read as
// the clock source, the scheduler clock, the wall clock and the TSC frequency.
#include <asm/apic.h>
#include <asm/delay.h>
#include <asm/kvm_para.h>
#include <asm/msr.h>
#include <asm/page_types.h>
#include <asm/paravirt.h>
#include <asm/reboot.h>
#include <asm/smp.h>
#include <asm/x86_init.h>
#include <quorv/bug.h>
#include <quorv/clocksource.h>
#include <quorv/errno.h>
#include <quorv/init.h>
#include <quorv/jiffies.h>
#include <quorv/math64.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/pvclock.h>
#include <quorv/time.h>

extern "C" {
// Unless the command line cleared this flag, kvmclock_init gives the host the physical address of
// the boot CPU's hv_clock record, then points the clock, calibration, SMP and shutdown hooks at
// the functions here. A secondary CPU registers its own record from its clock-event hook. Clock
// reads use the record of the CPU they run on, and both shutdown paths withdraw the registration
// before the native code runs.
int kvmclock = 1;
}

namespace {
int parse_no_kvmclock(char *)
{
	// Takes effect only because early parameters are parsed before kvmclock_init tests the flag.
	kvmclock = 0;
	return 0;
}
early_param("no-kvmclock", parse_no_kvmclock);

// The host writes these in place; the alignment keeps a record inside one page.
pvclock_wall_clock wall_clock __attribute__((aligned(16)));
DEFINE_PER_CPU(pvclock_vcpu_time_info, hv_clock) __attribute__((aligned(32)));

unsigned long kvm_get_wallclock(void)
{
	(void)wrmsr_safe(MSR_KVM_WALL_CLOCK, (u32)__pa(&wall_clock), 0);
	timespec ts;
	int cpu = get_cpu();
	// The wall-clock record is combined with this CPU's running time; only whole seconds are
	// returned.
	pvclock_read_wallclock(&wall_clock, &per_cpu(hv_clock, cpu), &ts);
	put_cpu();
	return (unsigned long)ts.tv_sec;
}

int kvm_set_wallclock(unsigned long) { return -1; }

u64 kvm_clock_now(void)
{
	// get_cpu keeps the task on this CPU, so the record matches the TSC being read.
	int cpu = get_cpu();
	u64 ret = pvclock_clocksource_read(&per_cpu(hv_clock, cpu));
	put_cpu();
	return ret;
}

unsigned long long __regparm3 kvm_clock_read(void) { return kvm_clock_now(); }

cycle_t kvm_clock_get_cycles(clocksource *) { return kvm_clock_now(); }

unsigned long kvm_get_tsc_khz(void) { return pvclock_tsc_khz(&per_cpu(hv_clock, 0)); }

// One cycle is one nanosecond.
clocksource kvm_clock = {
	.name = "kvm-clock",
	.rating = 400,
	.read = kvm_clock_get_cycles,
	.mask = CLOCKSOURCE_MASK(64),
	.mult = 1 << 22,
	.shift = 22,
	.flags = CLOCK_SOURCE_IS_CONTINUOUS,
};

int kvm_register_clock(const char *label)
{
	int cpu = smp_processor_id();
	// Bit 0 enables the clock. The 32-byte alignment leaves it free in the address: a record at
	// 0x1234560 is sent as 0x1234561.
	u32 low = (u32)__pa(&per_cpu(hv_clock, cpu)) | 1;
	u32 high = 0;
	printk(KERN_INFO "kvm-clock: cpu %d, msr %x:%x, %s\n", cpu, high, low, label);
	return wrmsr_safe(MSR_KVM_SYSTEM_TIME, low, high) ? -EIO : 0;
}

void kvm_setup_secondary_clock(void)
{
	WARN_ON(kvm_register_clock("secondary cpu clock"));
	setup_secondary_APIC_clock();
}

void kvm_smp_prepare_boot_cpu(void)
{
	WARN_ON(kvm_register_clock("primary cpu clock"));
	native_smp_prepare_boot_cpu();
}

// The host must stop writing guest memory before the next kernel reuses it.
void kvm_clock_stop(void) { (void)wrmsr_safe(MSR_KVM_SYSTEM_TIME, 0, 0); }

void kvm_shutdown(void)
{
	kvm_clock_stop();
	native_machine_shutdown();
}

void kvm_crash_shutdown(pt_regs *regs)
{
	kvm_clock_stop();
	native_machine_crash_shutdown(regs);
}
}

extern "C" void kvmclock_init(void)
{
	if (!kvm_para_available() || !kvmclock || !kvm_para_has_feature(KVM_FEATURE_CLOCKSOURCE))
		return;
	// Registration comes first: if the MSR write fails, the native hooks stay in place.
	if (kvm_register_clock("boot clock"))
		return;

	pv_time_ops.sched_clock = kvm_clock_read;
	x86_platform.calibrate_tsc = kvm_get_tsc_khz;
	x86_platform.get_wallclock = kvm_get_wallclock;
	x86_platform.set_wallclock = kvm_set_wallclock;
	x86_cpuinit.setup_percpu_clockev = kvm_setup_secondary_clock;
	smp_ops.smp_prepare_boot_cpu = kvm_smp_prepare_boot_cpu;
	machine_ops.shutdown = kvm_shutdown;
	machine_ops.crash_shutdown = kvm_crash_shutdown;

	// Loops per jiffy are TSC cycles per tick. The product needs 64 bits: 5000000 kHz * 1000 is
	// 5000000000, which at HZ 1000 gives 5000000.
	preset_lpj = (unsigned long)div_u64((u64)kvm_get_tsc_khz() * 1000, HZ);
	clocksource_register(&kvm_clock);
	pv_info.paravirt_enabled = 1;
	pv_info.name = "KVM";
}
