// The tables a hypervisor guest takes over (the paravirt operations, the platform hooks, the
// SMP and machine operations, the APIC driver), copied when made and put back by restore().
#pragma once

#include <asm/apic.h>
#include <asm/paravirt.h>
#include <asm/reboot.h>
#include <asm/smp.h>
#include <asm/x86_init.h>

struct saved_guest_tables {
	struct pv_init_ops init_ops = pv_init_ops;
	struct pv_time_ops time_ops = pv_time_ops;
	struct pv_cpu_ops cpu_ops = pv_cpu_ops;
	struct pv_irq_ops irq_ops = pv_irq_ops;
	struct pv_apic_ops apic_ops = pv_apic_ops;
	struct pv_mmu_ops mmu_ops = pv_mmu_ops;
	struct pv_info info = pv_info;
	x86_init_ops init = x86_init;
	x86_cpuinit_ops cpuinit = x86_cpuinit;
	x86_platform_ops platform = x86_platform;
	struct smp_ops smp = smp_ops;
	struct machine_ops machine = machine_ops;
	struct apic *apic_driver = apic;
	struct apic apic_driver_ops = *apic;

	void restore() const
	{
		pv_init_ops = init_ops;
		pv_time_ops = time_ops;
		pv_cpu_ops = cpu_ops;
		pv_irq_ops = irq_ops;
		pv_apic_ops = apic_ops;
		pv_mmu_ops = mmu_ops;
		pv_info = info;
		x86_init = init;
		x86_cpuinit = cpuinit;
		x86_platform = platform;
		smp_ops = smp;
		machine_ops = machine;
		apic = apic_driver;
		*apic = apic_driver_ops;
	}
};
