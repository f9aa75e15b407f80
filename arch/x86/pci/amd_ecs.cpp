// Extended configuration space through the I/O ports on AMD processors of family 16 and later:
// each processor enables it in its northbridge configuration MSR, also when it comes online.
#include <asm/msr.h>
#include <asm/processor.h>
#include <quorv/cpu.h>
#include <quorv/init.h>
#include <quorv/notifier.h>
#include <quorv/pci_x86.h>
#include <quorv/smp.h>

namespace {

constexpr u32 MSR_AMD64_NB_CFG = 0xc001001f;
constexpr u32 ENABLE_CF8_EXT_CFG = 1u << (46 - 32);  // in the high word

void enable_pci_io_ecs(void *)
{
	u32 lo, hi;
	rdmsr(MSR_AMD64_NB_CFG, lo, hi);
	if (!(hi & ENABLE_CF8_EXT_CFG)) {
		hi |= ENABLE_CF8_EXT_CFG;
		wrmsr(MSR_AMD64_NB_CFG, lo, hi);
	}
}

int amd_cpu_notify(notifier_block *, unsigned long action, void *hcpu)
{
	int cpu = (int)(long)hcpu;
	if (action == CPU_ONLINE || action == CPU_ONLINE_FROZEN)
		smp_call_function_single(cpu, enable_pci_io_ecs, nullptr, 0);
	return NOTIFY_OK;
}

notifier_block amd_cpu_notifier = {amd_cpu_notify, nullptr, 0};

}  // namespace

extern "C" int amd_postcore_init(void)
{
	if (boot_cpu_data.x86_vendor != X86_VENDOR_AMD || boot_cpu_data.x86 < 0x10)
		return 0;
	register_cpu_notifier(&amd_cpu_notifier);
	on_each_cpu(enable_pci_io_ecs, nullptr, 1);
	pci_probe |= PCI_OPT_IO_ECS;
	return 0;
}

postcore_initcall(amd_postcore_init);
