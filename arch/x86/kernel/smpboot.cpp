// Multiprocessor start-up, the boot CPU's part: its identity and topology maps, and its APIC
// and IO-APIC set-up or the fall-back to one CPU; and a CPU leaving the maps when it goes
// down. Starting and parking CPUs is smpboot_cpu.cpp, how many may exist smpboot_possible.cpp.
#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/io_apic.h>
#include <asm/irq.h>
#include <asm/mpspec.h>
#include <asm/mtrr.h>
#include <asm/processor.h>
#include <asm/smp.h>
#include <asm/system.h>
#include <asm/x86_init.h>
#include <asm/delay.h>
#include <quorv/delay.h>
#include <asm/irqflags.h>
#include <quorv/jiffies.h>
#include <quorv/acpi.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/nmi.h>
#include <quorv/panic.h>
#include <quorv/printk.h>
#include <quorv/sched.h>
#include <quorv/smp.h>

extern "C" {
// Outgoing half of the start-up handshake: do_boot_cpu sets a CPU's bit here once its wake-up was
// sent without error, and smp_callin panics if the bit is still clear after two seconds. The new
// CPU answers in cpu_callin_mask.
cpumask cpu_callout_mask;
cpumask cpu_callin_mask;
// CPUs whose topology is already entered; a new CPU is matched against these alone.
cpumask cpu_sibling_setup_mask;
DEFINE_PER_CPU(int, cpu_state);
DEFINE_PER_CPU(cpumask, cpu_sibling_map);
DEFINE_PER_CPU(cpumask, cpu_core_map);

u8 cpu_2_logical_apicid[NR_CPUS] = {
	BAD_APICID, BAD_APICID, BAD_APICID, BAD_APICID, BAD_APICID, BAD_APICID, BAD_APICID, BAD_APICID,
	BAD_APICID, BAD_APICID, BAD_APICID, BAD_APICID, BAD_APICID, BAD_APICID, BAD_APICID, BAD_APICID,
	BAD_APICID, BAD_APICID, BAD_APICID, BAD_APICID, BAD_APICID, BAD_APICID, BAD_APICID, BAD_APICID,
	BAD_APICID, BAD_APICID, BAD_APICID, BAD_APICID, BAD_APICID, BAD_APICID, BAD_APICID, BAD_APICID,
};
int boot_cpu_logical_apicid;
}

namespace {

// Two CPUs that both carry this id are not paired by cache, since equal unknowns prove nothing.
constexpr u16 llc_id_unknown = 0xff;
constexpr u32 apic_ldr = 0xd0;  // logical destination register

// Each CPU's own last-level-cache mask, which its cpu_info points at: the record is copied
// from the boot CPU's, so the pointer is set afresh after every copy.
cpumask llc_shared_masks[NR_CPUS];

// A non-zero high nibble means a built-in APIC: 0x14 gives 0x10, true, while 0x04 gives 0, false.
int apic_integrated(int version) { return (version & 0xf0) != 0; }

// Sharing is entered in both directions. The masks are reached through cpu_data, so
// smp_store_cpu_info must have set both pointers first.
void smp_set_llc(int a, int b)
{
	cpumask_set_cpu(a, cpu_data(b).llc_shared_map);
	cpumask_set_cpu(b, cpu_data(a).llc_shared_map);
}

void impress_friends()
{
	unsigned long bogosum = 0;
	int cpu;
	for_each_possible_cpu(cpu)
		if (cpumask_test_cpu(cpu, &cpu_callout_mask))
			bogosum += cpu_data(cpu).loops_per_jiffy;
	// Integer arithmetic only: with HZ at 1000 and a sum of 1234567, 1234567 / 500 gives 2469 and
	// 1234567 / 5 = 246913 leaves 13, printed as 2469.13.
	printk(KERN_INFO "Total of %d processors activated (%lu.%02lu BogoMIPS).\n", num_online_cpus(),
	       bogosum / (500000 / HZ), (bogosum / (5000 / HZ)) % 100);
}

// A zero count also makes later tests of nr_ioapics skip the IO-APIC set-up.
void smpboot_clear_io_apic() { nr_ioapics = 0; }

// 0: go on with SMP; -1: SMP is off (the caller falls back to one CPU).
int smp_sanity_check(unsigned int max_cpus)
{
	if (!physid_isset(read_apic_id(), &phys_cpu_present_map)) {
		printk(KERN_WARNING "weird, boot CPU (#%d) not listed by the BIOS.\n", read_apic_id());
		physid_set(read_apic_id(), &phys_cpu_present_map);
	}

	if (!smp_found_config && !acpi_lapic) {
		printk(KERN_NOTICE "SMP motherboard not detected.\n");
		// The caller returns at once on -1, so the local APIC must be brought up here; its second
		// disable_smp writes the same masks again.
		disable_smp();
		if (APIC_init_uniprocessor())
			printk(KERN_NOTICE "Local APIC not detected. Using dummy APIC emulation.\n");
		return -1;
	}

	if (!apic->check_phys_apicid_present((int)boot_cpu_physical_apicid)) {
		printk(KERN_NOTICE "weird, boot CPU (#%d) not listed by the BIOS.\n", boot_cpu_physical_apicid);
		physid_set(read_apic_id(), &phys_cpu_present_map);
	}

	if (apic_integrated(apic_version[boot_cpu_physical_apicid & 0xff]) && !boot_cpu_has(X86_FEATURE_APIC)) {
		if (!disable_apic) {
			printk(KERN_ERR "BIOS bug, local APIC #%d not detected!...\n", boot_cpu_physical_apicid);
			printk(KERN_ERR "... forcing use of dummy APIC emulation.(tell your hw vendor)\n");
		}
		smpboot_clear_io_apic();
		arch_disable_smp_support();
		return -1;
	}

	verify_local_APIC();

	// With no further CPUs wanted, the boot CPU still needs its own APIC, which the caller will
	// not set up after -1. The watchdog moves to the local APIC because the IO-APICs are dropped.
	if (!max_cpus) {
		printk(KERN_INFO "SMP mode deactivated.\n");
		smpboot_clear_io_apic();
		if (nmi_watchdog == NMI_IO_APIC)
			nmi_watchdog = NMI_LOCAL_APIC;
		connect_bsp_APIC();
		setup_local_APIC();
		end_local_APIC_setup();
		return -1;
	}
	return 0;
}

}  // namespace

extern "C" {

void native_smp_prepare_boot_cpu(void)
{
	int me = smp_processor_id();
	switch_to_new_gdt(me);
	// boot_cpu_init already marked it online.
	cpumask_set_cpu(me, &cpu_callout_mask);
	per_cpu(cpu_state, me) = CPU_ONLINE;
}

void smp_store_cpu_info(int id)
{
	cpuinfo_x86 *c = &cpu_data(id);
	*c = boot_cpu_data;
	// The copy brought the boot CPU's pointer with it; left so, this CPU's cache sharing would be
	// written into the boot CPU's mask.
	c->llc_shared_map = &llc_shared_masks[id];
	c->cpu_index = id;
	if (id != 0)
		identify_secondary_cpu(c);
}

// Needs smp_store_cpu_info to have run for this CPU. start_secondary calls it before setting the
// online bit, so the maps are filled by the time the CPU is seen online.
void set_cpu_sibling_map(int cpu)
{
	cpuinfo_x86 *c = &cpu_data(cpu);
	int i;

	cpumask_set_cpu(cpu, &cpu_sibling_setup_mask);

	if (smp_num_siblings > 1) {
		// The CPU's own bit was set just above, so it matches itself here and ends up in its own
		// masks.
		for_each_cpu(i, &cpu_sibling_setup_mask) {
			cpuinfo_x86 *o = &cpu_data(i);
			if (c->phys_proc_id == o->phys_proc_id && c->cpu_core_id == o->cpu_core_id) {
				cpumask_set_cpu(i, cpu_sibling_mask(cpu));
				cpumask_set_cpu(cpu, cpu_sibling_mask(i));
				cpumask_set_cpu(i, cpu_core_mask(cpu));
				cpumask_set_cpu(cpu, cpu_core_mask(i));
				smp_set_llc(cpu, i);
			}
		}
	} else {
		cpumask_set_cpu(cpu, cpu_sibling_mask(cpu));
	}

	cpumask_set_cpu(cpu, c->llc_shared_map);

	// With one core per package the threads are the whole package, so the sibling mask serves as
	// the core mask.
	if (cpu_data(smp_processor_id()).x86_max_cores == 1) {
		cpumask_copy(cpu_core_mask(cpu), cpu_sibling_mask(cpu));
		c->booted_cores = 1;
		return;
	}

	for_each_cpu(i, &cpu_sibling_setup_mask) {
		cpuinfo_x86 *o = &cpu_data(i);
		if (per_cpu(cpu_llc_id, cpu) != llc_id_unknown &&
		    per_cpu(cpu_llc_id, cpu) == per_cpu(cpu_llc_id, i))
			smp_set_llc(cpu, i);
		if (c->phys_proc_id != o->phys_proc_id)
			continue;
		cpumask_set_cpu(i, cpu_core_mask(cpu));
		cpumask_set_cpu(cpu, cpu_core_mask(i));
		// The sibling masks must be complete by now, as their weight tells a new core from a
		// further thread. Counting from zero on one package: CPU 0 gets 1; CPU 1 on a second core
		// raises CPU 0 to 2 and counts both cores for itself; CPU 2, a thread of CPU 0's core,
		// copies 2. Testing for the first sibling counts a core once however many threads it has.
		if (cpumask_weight(cpu_sibling_mask(cpu)) == 1) {
			// This CPU brings up a new core.
			if ((int)cpumask_first(cpu_sibling_mask(i)) == i)
				c->booted_cores++;
			if (i != cpu)
				o->booted_cores++;
		} else if (i != cpu && !c->booted_cores) {
			c->booted_cores = o->booted_cores;
		}
	}
}

const cpumask *cpu_coregroup_mask(int cpu)
{
	// Packing for power balances whole packages; otherwise the cores sharing a cache.
	if ((sched_mc_power_savings || sched_smt_power_savings) && !cpu_has(&cpu_data(cpu), X86_FEATURE_AMD_DCM))
		return cpu_core_mask(cpu);
	return cpu_data(cpu).llc_shared_map;
}

// Reads the local APIC of the CPU it runs on, so each CPU must call it for itself. The id is the
// top byte: 0x04000000 gives 4.
void map_cpu_to_logical_apicid(void)
{
	int cpu = smp_processor_id();
	cpu_2_logical_apicid[cpu] = (u8)(apic_read(apic_ldr) >> 24);
}

void numa_remove_cpu(int cpu)
{
	cpu_2_logical_apicid[cpu] = BAD_APICID;
}

// Present and possible shrink to CPU 0, and the physical map to a single id: the boot CPU's if a
// configuration was found, else 0.
void disable_smp(void)
{
	init_cpu_present(cpumask_of(0));
	init_cpu_possible(cpumask_of(0));
	io_apic_irqs = 0;
	if (smp_found_config)
		physid_set_mask_of_physid(boot_cpu_physical_apicid, &phys_cpu_present_map);
	else
		physid_set_mask_of_physid(0, &phys_cpu_present_map);
	map_cpu_to_logical_apicid();
	cpumask_set_cpu(0, cpu_sibling_mask(0));
	cpumask_set_cpu(0, cpu_core_mask(0));
}

void remove_siblinginfo(int cpu)
{
	cpuinfo_x86 *c = &cpu_data(cpu);
	int sibling;

	// This loop comes before the sibling masks are cleared because it reads their weight: 1 means
	// no other thread of the core remains.
	for_each_cpu(sibling, cpu_core_mask(cpu)) {
		cpumask_clear_cpu(cpu, cpu_core_mask(sibling));
		// The last thread of its core: the package has one core less.
		if (cpumask_weight(cpu_sibling_mask(cpu)) == 1)
			cpu_data(sibling).booted_cores--;
	}
	for_each_cpu(sibling, cpu_sibling_mask(cpu))
		cpumask_clear_cpu(cpu, cpu_sibling_mask(sibling));
	cpumask_clear(cpu_sibling_mask(cpu));
	cpumask_clear(cpu_core_mask(cpu));
	c->phys_proc_id = 0;
	c->cpu_core_id = 0;
	cpumask_clear_cpu(cpu, &cpu_sibling_setup_mask);
}

// The call-in bit must go, or native_cpu_up would refuse to start this CPU again with -ENOSYS.
void remove_cpu_from_maps(int cpu)
{
	set_cpu_online(cpu, false);
	cpumask_clear_cpu(cpu, &cpu_callout_mask);
	cpumask_clear_cpu(cpu, &cpu_callin_mask);
	cpumask_clear_cpu(cpu, &cpu_initialized_mask);
	numa_remove_cpu(cpu);
}

// Runs on the CPU that is leaving and returns with interrupts off.
void cpu_disable_common(void)
{
	int cpu = smp_processor_id();

	// Interrupts already on their way to this CPU are taken before it leaves.
	local_irq_enable();
	mdelay(1);
	local_irq_disable();

	remove_siblinginfo(cpu);

	// start_secondary takes the same lock to fill its vector table and go online, so neither
	// change can fall in the middle of the other.
	lock_vector_lock();
	remove_cpu_from_maps(cpu);
	unlock_vector_lock();
	fixup_irqs();
}

void native_smp_prepare_cpus(unsigned int max_cpus)
{
	int i;

	init_c1e_mask();

	// An index of nr_cpu_ids is out of range and marks a record not yet filled; smp_store_cpu_info
	// puts in the real one.
	for_each_possible_cpu(i)
		cpu_data(i).cpu_index = nr_cpu_ids;
	cpu_data(0) = boot_cpu_data;
	// CPU 0 counts as called in from the start, as it never goes through smp_callin.
	cpumask_copy(&cpu_callin_mask, cpumask_of(0));
	smp_store_cpu_info(0);
	boot_cpu_logical_apicid = (int)(apic_read(apic_ldr) >> 24);
	// The clearing must come before set_cpu_sibling_map(0), whose bits it would otherwise wipe.
	for_each_possible_cpu(i) {
		cpumask_clear(cpu_sibling_mask(i));
		cpumask_clear(cpu_core_mask(i));
		cpumask_clear(&llc_shared_masks[i]);
	}
	set_cpu_sibling_map(0);

	enable_IR_x2apic();
	default_setup_apic_routing();

	if (smp_sanity_check(max_cpus) < 0) {
		printk(KERN_INFO "SMP disabled\n");
		disable_smp();
		return;
	}

	if (read_apic_id() != boot_cpu_physical_apicid)
		panic("Boot APIC ID in local APIC unexpected (%d vs %d)", read_apic_id(),
		      boot_cpu_physical_apicid);

	connect_bsp_APIC();
	setup_local_APIC();
	if (nr_ioapics && !skip_ioapic_setup)
		enable_IO_APIC();
	end_local_APIC_setup();
	map_cpu_to_logical_apicid();
	if (apic->setup_portio_remap)
		apic->setup_portio_remap();

	if (nr_ioapics && !skip_ioapic_setup) {
		setup_IO_APIC();
	} else {
		// Reached with skip_ioapic_setup too, so the count is zeroed even if IO-APICs were found,
		// and a watchdog relying on them changes source.
		nr_ioapics = 0;
		if (nmi_watchdog == NMI_IO_APIC)
			nmi_watchdog = NMI_LOCAL_APIC;
	}

	printk(KERN_INFO "CPU%d: ", 0);
	print_cpu_info(&cpu_data(0));
	x86_init.timers.setup_percpu_clockev();
	// Holds back the memory-type set-up of the secondary CPUs until native_smp_cpus_done calls
	// mtrr_aps_init for all of them together.
	set_mtrr_aps_delayed_init();
}

void native_smp_cpus_done(unsigned int)
{
	impress_friends();
	setup_ioapic_dest();
	check_nmi_watchdog();
	mtrr_aps_init();
}
}

