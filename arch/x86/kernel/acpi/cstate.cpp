// Idle states the firmware describes as functional fixed hardware: on Intel processors they are
// MONITOR/MWAIT hints, checked against CPUID leaf 5 on the CPU that will use them.
#include <asm/cpuid.h>
#include <asm/mwait.h>
#include <asm/processor.h>
#include <asm/smp.h>
#include <asm/system.h>
#include <quorv/acpi/processor.h>
#include <quorv/cpumask.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/init.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/sprintf.h>
#include <quorv/string.h>
#include <quorv/workqueue.h>

extern "C" {
cstate_entry *cpu_cstate_entry;
short mwait_supported[ACPI_PROCESSOR_MAX_POWER];
}

namespace {

constexpr u32 MWAIT_ECX_INTERRUPT_BREAK = 0x1;

// Runs on the CPU the state is for.
long ffh_cstate_check(void *arg)
{
	acpi_processor_cx *cx = static_cast<acpi_processor_cx *>(arg);
	unsigned int eax, ebx, ecx, edx;
	cpuid(CPUID_MWAIT_LEAF, &eax, &ebx, &ecx, &edx);

	unsigned int type = ((cx->address >> 4) & 0xf) + 1;
	// Leaf 5 counts sub-states for types 0 to 7 only; a larger type cannot be looked up.
	if (type >= ACPI_PROCESSOR_MAX_POWER)
		return -1;
	unsigned int substates = (edx >> (4 * type)) & 0xf;
	if (substates < (cx->address & 0xf))
		return -1;
	if (!(ecx & CPUID5_ECX_EXTENSIONS_SUPPORTED) || !(ecx & CPUID5_ECX_INTERRUPT_BREAK))
		return -1;
	if (!mwait_supported[type]) {
		mwait_supported[type] = 1;
		printk(KERN_DEBUG "Monitor-Mwait will be used to enter C-%d state\n", cx->type);
	}
	snprintf(cx->desc, sizeof(cx->desc), "ACPI FFH INTEL MWAIT 0x%x", cx->address);
	return 0;
}

}  // namespace

extern "C" {

int __init ffh_cstate_init(void)
{
	if (boot_cpu_data.x86_vendor != X86_VENDOR_INTEL)
		return 0;
	cpu_cstate_entry = alloc_percpu(cstate_entry);
	return cpu_cstate_entry ? 0 : -ENOMEM;
}
arch_initcall(ffh_cstate_init);

int acpi_processor_ffh_cstate_probe(unsigned int cpu, acpi_processor_cx *cx, acpi_power_register *reg)
{
	const cpuinfo_x86 *c = &cpu_data(cpu);
	if (!cpu_cstate_entry || c->cpuid_level < CPUID_MWAIT_LEAF || reg->bit_offset != ACPI_CSTATE_HALT)
		return -1;
	// The entry table has one slot per state index.
	if (cx->index >= ACPI_PROCESSOR_MAX_POWER)
		return -1;

	cstate_entry *entry = per_cpu_ptr(cpu_cstate_entry, (int)cpu);
	entry->states[cx->index].eax = 0;
	entry->states[cx->index].ecx = 0;

	int ret = (int)work_on_cpu(cpu, ffh_cstate_check, cx);
	if (ret == 0) {
		entry->states[cx->index].eax = cx->address;
		entry->states[cx->index].ecx = MWAIT_ECX_INTERRUPT_BREAK;
	}
	// Without bit 1 of the access size the state keeps caches coherent with bus masters.
	if (c->x86_vendor == X86_VENDOR_INTEL && !(reg->access_size & 0x2))
		cx->bm_sts_skip = 1;
	return ret;
}
EXPORT_SYMBOL(acpi_processor_ffh_cstate_probe);

void acpi_processor_ffh_cstate_enter(acpi_processor_cx *cx)
{
	const cstate_entry *entry = per_cpu_ptr(cpu_cstate_entry, smp_processor_id());
	mwait_idle_with_hints(entry->states[cx->index].eax, entry->states[cx->index].ecx);
}

void acpi_processor_power_init_bm_check(acpi_processor_flags *flags, unsigned int cpu)
{
	const cpuinfo_x86 *c = &cpu_data(cpu);
	flags->bm_check = 0;
	if (num_online_cpus() == 1 || c->x86_vendor == X86_VENDOR_INTEL)
		flags->bm_check = 1;
	// Newer Intel processors snoop caches in C3: no arbitration disable around it.
	if (c->x86_vendor == X86_VENDOR_INTEL && (c->x86 > 15 || (c->x86 == 6 && c->x86_model >= 15)))
		flags->bm_control = 0;
}

}  // extern "C"
