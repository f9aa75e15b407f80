// Host stand-in of the APIC services not built yet (see apic_pending_host.h).
#include "apic_pending_host.h"
#include "host_kernel.h"

#include <cstring>

#include <asm/apic.h>
#include <asm/io_apic.h>
#include <asm/mpspec.h>
#include <quorv/cpumask.h>
#include <quorv/printk.h>

namespace {
host_apic_state state;

// Declared ahead of its body because it clears globals that are defined further down.
void apic_pending_host_reset();
HOST_RESET_HOOK(apic_pending_host_reset);

void logged(const char *name) { state.calls.push_back(name); }
}  // namespace

host_apic_state &host_apic() { return state; }

extern "C" {
mpc_ioapic mp_ioapics[MAX_IO_APICS];
int nr_ioapics;
mpc_intsrc mp_irqs[MAX_IRQ_SOURCES];
int mp_irq_entries;
int apic_verbosity;
unsigned long mp_lapic_addr;
// With -1 no real APIC ID matches the boot CPU's, so each processor is given a CPU number by the
// search in generic_processor_info.
int boot_cpu_physical_apicid = -1;
unsigned int num_processors;
unsigned int disabled_cpus;
physid_mask_t phys_cpu_present_map;
int apic_version[MAX_APICS];
int disable_apic;
unsigned long io_apic_irqs;
int skip_ioapic_setup;

void generic_processor_info(int apicid, int version)
{
	// Recorded before the limit checks, so refused processors show up too. With nr_cpu_ids 4 and
	// only CPU 0 present at first, reporting the boot processor and then four more leaves five
	// records, num_processors 4 and disabled_cpus 1.
	state.processors.push_back({apicid, version});
	if (num_processors >= (unsigned int)nr_cpu_ids) {
		disabled_cpus++;
		return;
	}
	// The boot processor is CPU 0 whatever its place in the table. Others take the lowest CPU not
	// yet present: the search starts after -1, so at bit 0, and with CPUs 0 and 1 present it gives
	// 2.
	int cpu = 0;
	if (apicid != boot_cpu_physical_apicid) {
		cpu = cpumask_next_zero(-1, cpu_present_mask);
		if (cpu >= nr_cpu_ids) {
			disabled_cpus++;
			return;
		}
	}
	num_processors++;
	// The version table and the present map are indexed by the low eight bits of the ID, while the
	// record above keeps the full value.
	apic_version[apicid & 0xff] = version;
	physid_set(apicid & 0xff, &phys_cpu_present_map);
	set_cpu_possible(cpu, true);
	set_cpu_present(cpu, true);
}

void generic_apic_probe(void)
{
	logged("generic_apic_probe");
	printk(KERN_INFO "Using APIC driver default\n");
}

int generic_mps_oem_check(mpc_table *, char *, char *)
{
	logged("generic_mps_oem_check");
	return 0;
}

void init_apic_mappings(void) { logged("init_apic_mappings"); }
void ioapic_init_mappings(void) { logged("ioapic_init_mappings"); }
void probe_nr_irqs_gsi(void) { logged("probe_nr_irqs_gsi"); }
unsigned int read_apic_id(void) { return state.apic_id; }
// 0xd0 is the logical destination register; every other register reads as zero, and reads are not
// logged.
u32 apic_read(u32 reg) { return reg == 0xd0 ? state.ldr : 0; }
void enable_IR_x2apic(void) { logged("enable_IR_x2apic"); }
void default_setup_apic_routing(void) { logged("default_setup_apic_routing"); }
int APIC_init_uniprocessor(void)
{
	logged("APIC_init_uniprocessor");
	return state.uniprocessor_result;
}
int verify_local_APIC(void)
{
	logged("verify_local_APIC");
	return 1;
}
void connect_bsp_APIC(void) { logged("connect_bsp_APIC"); }
void setup_local_APIC(void) { logged("setup_local_APIC"); }
void end_local_APIC_setup(void) { logged("end_local_APIC_setup"); }
void enable_IO_APIC(void) { logged("enable_IO_APIC"); }
void setup_IO_APIC(void) { logged("setup_IO_APIC"); }
void setup_ioapic_dest(void) { logged("setup_ioapic_dest"); }
}

namespace {
void apic_pending_host_reset()
{
	// Assigning a fresh state brings back the member defaults, but the kernel globals live outside
	// it and have to be cleared one by one. A global added above needs its own line here, or its
	// value carries over into the next test.
	state = {};
	memset(mp_ioapics, 0, sizeof(mp_ioapics));
	nr_ioapics = 0;
	memset(mp_irqs, 0, sizeof(mp_irqs));
	mp_irq_entries = 0;
	apic_verbosity = 0;
	mp_lapic_addr = 0;
	boot_cpu_physical_apicid = -1;
	num_processors = 0;
	disabled_cpus = 0;
	physids_clear(&phys_cpu_present_map);
	for (int &v : apic_version)
		v = 0;
	disable_apic = 0;
	io_apic_irqs = 0;
	skip_ioapic_setup = 0;
}
}  // namespace
