// The scheduler's measure of an x86 CPU's power: where the processor counts actual against
// maximum-rate cycles (APERF/MPERF), the share of full speed it ran at since the last reading.
#include <asm/cpufeature.h>
#include <asm/irqflags.h>
#include <asm/msr.h>
#include <asm/processor.h>
#include <quorv/bug.h>
#include <quorv/math64.h>
#include <quorv/percpu.h>
#include <quorv/sched.h>

#define MSR_IA32_MPERF 0xe7
#define MSR_IA32_APERF 0xe8

namespace {

struct aperfmperf {
	u64 aperf, mperf;
};

DEFINE_PER_CPU(aperfmperf, old_perf_sched);

bool has_aperfmperf() { return boot_cpu_has(X86_FEATURE_APERFMPERF); }

void get_aperfmperf(aperfmperf *am)
{
	WARN_ON_ONCE(!has_aperfmperf());
	unsigned long flags;
	local_irq_save(flags);
	rdmsrl(MSR_IA32_APERF, am->aperf);
	rdmsrl(MSR_IA32_MPERF, am->mperf);
	local_irq_restore(flags);
}

// APERF's advance per 1024 cycles of MPERF between two readings.
unsigned long calc_aperfmperf_ratio(const aperfmperf *old, const aperfmperf *now)
{
	u64 aperf = now->aperf - old->aperf;
	u64 mperf = (now->mperf - old->mperf) >> 10;
	if (mperf)
		aperf = div64_u64(aperf, mperf);
	return (unsigned long)aperf;
}

}  // namespace

extern "C" {

unsigned long arch_scale_freq_power(sched_domain *sd, int cpu)
{
	if (!has_aperfmperf())
		return default_scale_freq_power(sd, cpu);
	aperfmperf now;
	get_aperfmperf(&now);
	aperfmperf &old = __get_cpu_var(old_perf_sched);
	unsigned long ratio = calc_aperfmperf_ratio(&old, &now);
	old = now;
	return ratio;
}

unsigned long arch_scale_smt_power(sched_domain *sd, int cpu)
{
	// A thread measured by its own counters needs no share of its core's power: full scale.
	if (has_aperfmperf())
		return 1024;
	return default_scale_smt_power(sd, cpu);
}

}  // extern "C"
