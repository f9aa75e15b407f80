// MSR reads and writes on a chosen CPU or set of CPUs, run there by a cross-CPU call and
// waited for; and cache write-back on one or all CPUs.
#include <asm/msr.h>
#include <asm/paravirt.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/percpu.h>
#include <quorv/smp.h>
#include <quorv/string.h>

namespace {

// The worker writes the value of the CPU it runs on when an array was given.
struct msr *worker_reg(msr_info *rv)
{
	// One msr_info is shared by all CPUs of a mask call, so each must use its own array slot. The
	// single reg serves calls to one CPU, where msrs is null.
	return rv->msrs ? per_cpu_ptr(rv->msrs, smp_processor_id()) : &rv->reg;
}

void __rdmsr_on_cpu(void *info)
{
	msr_info *rv = (msr_info *)info;
	struct msr *reg = worker_reg(rv);
	rdmsr(rv->msr_no, reg->l, reg->h);
}

void __wrmsr_on_cpu(void *info)
{
	msr_info *rv = (msr_info *)info;
	struct msr *reg = worker_reg(rv);
	wrmsr(rv->msr_no, reg->l, reg->h);
}

void __rdmsr_safe_on_cpu(void *info)
{
	msr_info *rv = (msr_info *)info;
	// A faulting access is reported in rv->err instead of being fatal. This worker uses rv->reg
	// directly and ignores msrs, so it does not suit mask calls.
	rv->err = rdmsr_safe(rv->msr_no, &rv->reg.l, &rv->reg.h);
}

void __wrmsr_safe_on_cpu(void *info)
{
	msr_info *rv = (msr_info *)info;
	rv->err = wrmsr_safe(rv->msr_no, rv->reg.l, rv->reg.h);
}

void __rdmsr_safe_regs_on_cpu(void *info)
{
	msr_regs_info *rv = (msr_regs_info *)info;
	rv->err = rdmsr_safe_regs(rv->regs);
}

void __wrmsr_safe_regs_on_cpu(void *info)
{
	msr_regs_info *rv = (msr_regs_info *)info;
	rv->err = wrmsr_safe_regs(rv->regs);
}

void __wbinvd(void *) { wbinvd(); }

// The calling CPU runs its part itself, then the others of the mask run theirs.
void __rwmsr_on_cpus(const cpumask *mask, u32 msr_no, struct msr *msrs, void (*func)(void *))
{
	msr_info rv;
	memset(&rv, 0, sizeof(rv));
	rv.msrs = msrs;
	rv.msr_no = msr_no;
	// smp_call_function_many leaves out the calling CPU, hence the direct call. The caller must
	// keep preemption disabled across both steps, or a migration could run one CPU twice and skip
	// another.
	if (cpumask_test_cpu(smp_processor_id(), mask))
		func(&rv);
	// Waiting is required: rv lives on this stack while the other CPUs read it.
	smp_call_function_many(mask, func, &rv, true);
}

}  // namespace

extern "C" {

int rdmsr_on_cpu(unsigned int cpu, u32 msr_no, u32 *l, u32 *h)
{
	msr_info rv;
	// Zeroing leaves msrs null, which directs the worker to rv.reg, and makes *l and *h come out
	// as 0 if the call never runs.
	memset(&rv, 0, sizeof(rv));
	rv.msr_no = msr_no;
	int err = smp_call_function_single(cpu, __rdmsr_on_cpu, &rv, 1);
	*l = rv.reg.l;
	*h = rv.reg.h;
	// Tells only whether the cross-CPU call worked; the plain read has no error of its own to
	// report.
	return err;
}
EXPORT_SYMBOL(rdmsr_on_cpu);

int wrmsr_on_cpu(unsigned int cpu, u32 msr_no, u32 l, u32 h)
{
	msr_info rv;
	memset(&rv, 0, sizeof(rv));
	rv.msr_no = msr_no;
	rv.reg.l = l;
	rv.reg.h = h;
	return smp_call_function_single(cpu, __wrmsr_on_cpu, &rv, 1);
}
EXPORT_SYMBOL(wrmsr_on_cpu);

int rdmsr_safe_on_cpu(unsigned int cpu, u32 msr_no, u32 *l, u32 *h)
{
	msr_info rv;
	memset(&rv, 0, sizeof(rv));
	rv.msr_no = msr_no;
	int err = smp_call_function_single(cpu, __rdmsr_safe_on_cpu, &rv, 1);
	*l = rv.reg.l;
	*h = rv.reg.h;
	// The call's error goes first: when the worker did not run, rv.err is still 0 from the memset
	// and would look like success.
	return err ? err : rv.err;
}
EXPORT_SYMBOL(rdmsr_safe_on_cpu);

int wrmsr_safe_on_cpu(unsigned int cpu, u32 msr_no, u32 l, u32 h)
{
	msr_info rv;
	memset(&rv, 0, sizeof(rv));
	rv.msr_no = msr_no;
	rv.reg.l = l;
	rv.reg.h = h;
	int err = smp_call_function_single(cpu, __wrmsr_safe_on_cpu, &rv, 1);
	return err ? err : rv.err;
}
EXPORT_SYMBOL(wrmsr_safe_on_cpu);

int rdmsr_safe_regs_on_cpu(unsigned int cpu, u32 *regs)
{
	// The worker fills the caller's regs array in place from the other CPU, which works because
	// the call below waits. It also replaces the initial -EIO with its own result.
	msr_regs_info rv = {regs, -EIO};
	int err = smp_call_function_single(cpu, __rdmsr_safe_regs_on_cpu, &rv, 1);
	return err ? err : rv.err;
}
EXPORT_SYMBOL(rdmsr_safe_regs_on_cpu);

int wrmsr_safe_regs_on_cpu(unsigned int cpu, u32 *regs)
{
	msr_regs_info rv = {regs, -EIO};
	int err = smp_call_function_single(cpu, __wrmsr_safe_regs_on_cpu, &rv, 1);
	return err ? err : rv.err;
}
EXPORT_SYMBOL(wrmsr_safe_regs_on_cpu);

// msrs must be a per-CPU array, such as msrs_alloc returns; each CPU that runs the worker fills
// its own slot. No errors are reported.
void rdmsr_on_cpus(const cpumask *mask, u32 msr_no, struct msr *msrs)
{
	__rwmsr_on_cpus(mask, msr_no, msrs, __rdmsr_on_cpu);
}
EXPORT_SYMBOL(rdmsr_on_cpus);

// Each CPU writes the value from its own slot, so the slots of all CPUs in the mask must be filled
// beforehand.
void wrmsr_on_cpus(const cpumask *mask, u32 msr_no, struct msr *msrs)
{
	__rwmsr_on_cpus(mask, msr_no, msrs, __wrmsr_on_cpu);
}
EXPORT_SYMBOL(wrmsr_on_cpus);

// Waits for the write-back to finish, but drops the call's error, so a caller does not learn if
// the CPU could not be reached.
void wbinvd_on_cpu(int cpu) { smp_call_function_single(cpu, __wbinvd, nullptr, 1); }
EXPORT_SYMBOL(wbinvd_on_cpu);

// Unlike the mask helpers, this needs no separate local step: on_each_cpu includes the calling
// CPU.
int wbinvd_on_all_cpus(void) { return on_each_cpu(__wbinvd, nullptr, 1); }
EXPORT_SYMBOL(wbinvd_on_all_cpus);

}
