// The APIC drivers: "default" (flat logical destinations, lowest-priority delivery) and
// "bigsmp" (physical destinations, fixed delivery), and how one of them is chosen.
#include <asm/apic.h>
#include <asm/smp.h>
#include <asm/cpufeature.h>
#include <asm/fixmap.h>
#include <asm/io_apic.h>
#include <asm/ipi.h>
#include <asm/processor.h>
#include <quorv/dmi.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/panic.h>
#include <quorv/string.h>

extern "C" {
int cmdline_apic;
int def_to_bigsmp;
int dmi_bigsmp;
int no_broadcast = 1;
}

namespace {

inline void apic_pause(void) { __asm__ __volatile__("pause" ::: "memory"); }

// ---- Shared by both drivers --------------------------------------------------------------------

const cpumask *online_target_cpus(void) { return cpu_online_mask; }

int default_apicid_to_node(int logical_apicid) { return 0; }

void default_apicid_to_cpu_present(int phys_apicid, physid_mask_t *retmap)
{
	physids_clear(retmap);
	if (phys_apicid >= 0 && phys_apicid < MAX_APICS)
		physid_set(phys_apicid, retmap);
}

int default_phys_pkg_id(int cpuid_apic, int index_msb) { return cpuid_apic >> index_msb; }

void default_wait_for_init_deassert(atomic_t *deassert)
{
	while (!__atomic_load_n(&deassert->counter, __ATOMIC_ACQUIRE))
		apic_pause();
}

// The remote read-out is noisy: only at the debug level.
void default_inquire_remote_apic(int apicid)
{
	if (apic_verbosity >= APIC_DEBUG)
		__inquire_remote_apic(apicid);
}

bool present_id(int id) { return id >= 0 && id < MAX_APICS && physid_isset(id, &phys_cpu_present_map); }

// ---- default ---------------------------------------------------------------------------------

int probe_default(void) { return 1; }

unsigned int default_get_apic_id(unsigned long x)
{
	unsigned int ver = GET_APIC_VERSION(apic_read(APIC_LVR));
	if (APIC_XAPIC(ver) || boot_cpu_has(X86_FEATURE_EXTD_APICID))
		return (x >> 24) & 0xff;
	return (x >> 24) & 0x0f;
}

int default_apic_id_registered(void) { return present_id(read_apic_id()); }

unsigned long default_check_apicid_used(physid_mask_t *map, int apicid)
{
	return apicid >= 0 && apicid < MAX_APICS && physid_isset(apicid, map);
}

unsigned long default_check_apicid_present(int apicid) { return present_id(apicid); }

void default_vector_allocation_domain(int cpu, cpumask *retmask)
{
	// Flat logical destinations address CPUs 0-7 with one bit each.
	cpumask_clear(retmask);
	cpumask_bits(retmask)[0] = 0xff;
}

void default_init_apic_ldr(void)
{
	unsigned long id = 1UL << smp_processor_id();
	apic_write(APIC_DFR, APIC_DFR_FLAT);
	unsigned long val = apic_read(APIC_LDR) & ~APIC_LDR_MASK;
	val |= SET_APIC_LOGICAL_ID(id);
	apic_write(APIC_LDR, val);
}

void default_ioapic_phys_id_map(physid_mask_t *phys_map, physid_mask_t *retmap) { *retmap = *phys_map; }

void default_setup_apic_routing_report(void)
{
	printk(KERN_INFO "Enabling APIC mode:  Flat.  Using %d I/O APICs\n", nr_ioapics);
}

int default_cpu_to_logical_apicid(int cpu) { return 1 << cpu; }

int default_cpu_present_to_apicid(int mps_cpu)
{
	if (mps_cpu >= 0 && mps_cpu < nr_cpu_ids && cpumask_test_cpu(mps_cpu, cpu_present_mask))
		return x86_bios_cpu_apicid[mps_cpu];
	return BAD_APICID;
}

int default_check_phys_apicid_present(int phys_apicid) { return present_id(phys_apicid); }

unsigned int default_cpu_mask_to_apicid(const cpumask *mask) { return cpumask_bits(mask)[0] & 0xff; }

unsigned int default_cpu_mask_to_apicid_and(const cpumask *a, const cpumask *b)
{
	unsigned long m = cpumask_bits(a)[0] & cpumask_bits(b)[0] & cpumask_bits(cpu_online_mask)[0];
	return m & 0xff;
}

// ---- bigsmp ------------------------------------------------------------------------------------

unsigned int bigsmp_get_apic_id(unsigned long x) { return (x >> 24) & 0xff; }

int bigsmp_apic_id_registered(void) { return 1; }

unsigned long bigsmp_check_apicid_used(physid_mask_t *map, int apicid) { return 0; }

unsigned long bigsmp_check_apicid_present(int apicid) { return 1; }

void bigsmp_vector_allocation_domain(int cpu, cpumask *retmask)
{
	cpumask_clear(retmask);
	cpumask_set_cpu(cpu, retmask);
}

void bigsmp_init_apic_ldr(void)
{
	int cpu = smp_processor_id();
	apic_write(APIC_DFR, APIC_DFR_FLAT);
	unsigned long val = apic_read(APIC_LDR) & ~APIC_LDR_MASK;
	val |= SET_APIC_LOGICAL_ID((unsigned long)x86_bios_cpu_apicid[cpu]);
	apic_write(APIC_LDR, val);
}

void bigsmp_ioapic_phys_id_map(physid_mask_t *phys_map, physid_mask_t *retmap)
{
	physids_clear(retmap);
	retmap->mask[0] = 0xff;
}

void bigsmp_setup_apic_routing(void)
{
	printk(KERN_INFO "Enabling APIC mode:  Physflat.  Using %d I/O APICs\n", nr_ioapics);
}

int bigsmp_cpu_to_logical_apicid(int cpu)
{
	if (cpu < 0 || cpu >= nr_cpu_ids)
		return BAD_APICID;
	return x86_cpu_to_apicid[cpu];
}

int bigsmp_cpu_present_to_apicid(int mps_cpu)
{
	if (mps_cpu >= 0 && mps_cpu < nr_cpu_ids)
		return x86_bios_cpu_apicid[mps_cpu];
	return BAD_APICID;
}

int bigsmp_check_phys_apicid_present(int phys_apicid) { return 1; }

unsigned int bigsmp_cpu_mask_to_apicid(const cpumask *mask)
{
	int cpu = __first_cpu(mask);
	return cpu < nr_cpu_ids ? x86_cpu_to_apicid[cpu] : BAD_APICID;
}

unsigned int bigsmp_cpu_mask_to_apicid_and(const cpumask *a, const cpumask *b)
{
	cpumask both;
	cpumask_and(&both, a, b);
	int cpu = __any_online_cpu(&both);
	return cpu < nr_cpu_ids ? x86_cpu_to_apicid[cpu] : BAD_APICID;
}

void bigsmp_send_IPI_mask(const cpumask *mask, int vector) { default_send_IPI_mask_sequence_phys(mask, vector); }

void bigsmp_send_IPI_allbutself(int vector) { default_send_IPI_mask_allbutself_phys(cpu_online_mask, vector); }

void bigsmp_send_IPI_all(int vector) { bigsmp_send_IPI_mask(cpu_online_mask, vector); }

}  // namespace

extern "C" {
struct apic apic_default = {
	.name = "default",
	.probe = probe_default,
	.acpi_madt_oem_check = nullptr,
	.apic_id_registered = default_apic_id_registered,
	.irq_delivery_mode = dest_LowestPrio,
	.irq_dest_mode = 1,
	.target_cpus = online_target_cpus,
	.disable_esr = 0,
	.dest_logical = APIC_DEST_LOGICAL,
	.check_apicid_used = default_check_apicid_used,
	.check_apicid_present = default_check_apicid_present,
	.vector_allocation_domain = default_vector_allocation_domain,
	.init_apic_ldr = default_init_apic_ldr,
	.ioapic_phys_id_map = default_ioapic_phys_id_map,
	.setup_apic_routing = default_setup_apic_routing_report,
	.multi_timer_check = nullptr,
	.apicid_to_node = default_apicid_to_node,
	.cpu_to_logical_apicid = default_cpu_to_logical_apicid,
	.cpu_present_to_apicid = default_cpu_present_to_apicid,
	.apicid_to_cpu_present = default_apicid_to_cpu_present,
	.setup_portio_remap = nullptr,
	.check_phys_apicid_present = default_check_phys_apicid_present,
	.enable_apic_mode = nullptr,
	.phys_pkg_id = default_phys_pkg_id,
	.mps_oem_check = nullptr,
	.get_apic_id = default_get_apic_id,
	.set_apic_id = nullptr,
	.apic_id_mask = 0x0fUL << 24,
	.cpu_mask_to_apicid = default_cpu_mask_to_apicid,
	.cpu_mask_to_apicid_and = default_cpu_mask_to_apicid_and,
	.send_IPI_mask = default_send_IPI_mask_logical,
	.send_IPI_mask_allbutself = default_send_IPI_mask_allbutself_logical,
	.send_IPI_allbutself = default_send_IPI_allbutself,
	.send_IPI_all = default_send_IPI_all,
	.send_IPI_self = default_send_IPI_self,
	.wakeup_secondary_cpu = nullptr,
	.trampoline_phys_low = 0x467,
	.trampoline_phys_high = 0x469,
	.wait_for_init_deassert = default_wait_for_init_deassert,
	.smp_callin_clear_local_apic = nullptr,
	.inquire_remote_apic = default_inquire_remote_apic,
	.read = native_apic_mem_read,
	.write = native_apic_mem_write,
	.icr_read = native_apic_icr_read,
	.icr_write = native_apic_icr_write,
	.wait_icr_idle = native_apic_wait_icr_idle,
	.safe_wait_icr_idle = native_safe_apic_wait_icr_idle,
};

struct apic apic_bigsmp = {
	.name = "bigsmp",
	.probe = probe_bigsmp,
	.acpi_madt_oem_check = nullptr,
	.apic_id_registered = bigsmp_apic_id_registered,
	.irq_delivery_mode = dest_Fixed,
	.irq_dest_mode = 0,
	.target_cpus = online_target_cpus,
	.disable_esr = 1,
	.dest_logical = 0,
	.check_apicid_used = bigsmp_check_apicid_used,
	.check_apicid_present = bigsmp_check_apicid_present,
	.vector_allocation_domain = bigsmp_vector_allocation_domain,
	.init_apic_ldr = bigsmp_init_apic_ldr,
	.ioapic_phys_id_map = bigsmp_ioapic_phys_id_map,
	.setup_apic_routing = bigsmp_setup_apic_routing,
	.multi_timer_check = nullptr,
	.apicid_to_node = default_apicid_to_node,
	.cpu_to_logical_apicid = bigsmp_cpu_to_logical_apicid,
	.cpu_present_to_apicid = bigsmp_cpu_present_to_apicid,
	.apicid_to_cpu_present = default_apicid_to_cpu_present,
	.setup_portio_remap = nullptr,
	.check_phys_apicid_present = bigsmp_check_phys_apicid_present,
	.enable_apic_mode = nullptr,
	.phys_pkg_id = default_phys_pkg_id,
	.mps_oem_check = nullptr,
	.get_apic_id = bigsmp_get_apic_id,
	.set_apic_id = nullptr,
	.apic_id_mask = 0xffUL << 24,
	.cpu_mask_to_apicid = bigsmp_cpu_mask_to_apicid,
	.cpu_mask_to_apicid_and = bigsmp_cpu_mask_to_apicid_and,
	.send_IPI_mask = bigsmp_send_IPI_mask,
	.send_IPI_mask_allbutself = nullptr,
	.send_IPI_allbutself = bigsmp_send_IPI_allbutself,
	.send_IPI_all = bigsmp_send_IPI_all,
	.send_IPI_self = default_send_IPI_self,
	.wakeup_secondary_cpu = nullptr,
	.trampoline_phys_low = 0x467,
	.trampoline_phys_high = 0x469,
	.wait_for_init_deassert = default_wait_for_init_deassert,
	.smp_callin_clear_local_apic = nullptr,
	.inquire_remote_apic = default_inquire_remote_apic,
	.read = native_apic_mem_read,
	.write = native_apic_mem_write,
	.icr_read = native_apic_icr_read,
	.icr_write = native_apic_icr_write,
	.wait_icr_idle = native_apic_wait_icr_idle,
	.safe_wait_icr_idle = native_safe_apic_wait_icr_idle,
};

struct apic *apic = &apic_default;
EXPORT_SYMBOL(apic);
}

namespace {
// Probing order.
struct apic *const apic_probe[] = {&apic_bigsmp, &apic_default};

// A new driver keeps the register window discovery left (the harmless one when the local
// APIC was found absent).
void switch_apic_driver(struct apic *to)
{
	if (to == apic)
		return;
	to->read = apic->read;
	to->write = apic->write;
	apic = to;
}
}

namespace {
int hp_ht_bigsmp(const dmi_system_id *d)
{
	printk(KERN_NOTICE "%s detected: force use of apic=bigsmp\n", d->ident);
	dmi_bigsmp = 1;
	return 0;
}

// Machines whose firmware needs physical destinations whatever their processor count.
const dmi_system_id bigsmp_dmi_table[] = {
	{hp_ht_bigsmp, "HP ProLiant DL760 G2",
	 {DMI_MATCH(DMI_BIOS_VENDOR, "HP"), DMI_MATCH(DMI_BIOS_VERSION, "P44-")}, nullptr},
	{hp_ht_bigsmp, "HP ProLiant DL740",
	 {DMI_MATCH(DMI_BIOS_VENDOR, "HP"), DMI_MATCH(DMI_BIOS_VERSION, "P47-")}, nullptr},
	{},
};
}  // namespace

extern "C" {
// The processor count asks for bigsmp once known; before that only the machines listed do.
int probe_bigsmp(void)
{
	if (def_to_bigsmp)
		dmi_bigsmp = 1;
	else
		dmi_check_system(bigsmp_dmi_table);
	return dmi_bigsmp;
}

void generic_bigsmp_probe(void)
{
	if (!cmdline_apic && apic == &apic_default && apic_bigsmp.probe()) {
		switch_apic_driver(&apic_bigsmp);
		printk(KERN_INFO "Overriding APIC driver with %s\n", apic->name);
	}
}

void default_setup_apic_routing(void)
{
	if (num_possible_cpus() > 8) {
		switch (boot_cpu_data.x86_vendor) {
		case X86_VENDOR_INTEL:
			def_to_bigsmp = boot_cpu_physical_apicid < MAX_APICS &&
					APIC_XAPIC(apic_version[boot_cpu_physical_apicid]);
			break;
		case X86_VENDOR_AMD:
			def_to_bigsmp = 1;
			break;
		}
	}
	generic_bigsmp_probe();
	if (apic->setup_apic_routing)
		apic->setup_apic_routing();
}

void generic_apic_probe(void)
{
	if (!cmdline_apic) {
		unsigned i;
		for (i = 0; i < ARRAY_SIZE(apic_probe); i++) {
			if (apic_probe[i]->probe()) {
				switch_apic_driver(apic_probe[i]);
				break;
			}
		}
		if (i == ARRAY_SIZE(apic_probe))
			panic("Didn't find an APIC driver");
	}
	printk(KERN_INFO "Using APIC driver %s\n", apic->name);
}

int parse_apic(char *arg)
{
	if (!arg)
		return -EINVAL;
	for (struct apic *a : apic_probe) {
		if (!strcmp(a->name, arg)) {
			switch_apic_driver(a);
			cmdline_apic = 1;
			return 0;
		}
	}
	// Other values are the verbosity handler's.
	return 0;
}

int default_acpi_madt_oem_check(char *oem_id, char *oem_table_id)
{
	for (struct apic *a : apic_probe) {
		if (a->acpi_madt_oem_check && a->acpi_madt_oem_check(oem_id, oem_table_id)) {
			if (!cmdline_apic) {
				switch_apic_driver(a);
				printk(KERN_INFO "Switched to APIC driver `%s'.\n", apic->name);
			}
			return 1;
		}
	}
	return 0;
}

int generic_mps_oem_check(mpc_table *mpc, char *oem, char *productid)
{
	for (struct apic *a : apic_probe) {
		if (a->mps_oem_check && a->mps_oem_check(mpc, oem, productid)) {
			if (!cmdline_apic) {
				switch_apic_driver(a);
				printk(KERN_INFO "Switched to APIC driver `%s'.\n", apic->name);
			}
			return 1;
		}
	}
	return 0;
}

int no_ipi_broadcast(char *str)
{
	get_option(&str, &no_broadcast);
	printk(KERN_INFO "Using %s mode\n", no_broadcast ? "No IPI Broadcast" : "IPI Broadcast");
	return 1;
}

int print_ipi_mode(void)
{
	printk(KERN_INFO "Using IPI %s mode\n", no_broadcast ? "No-Shortcut" : "Shortcut");
	return 0;
}

int safe_smp_processor_id(void)
{
	if (!boot_cpu_has(X86_FEATURE_APIC))
		return 0;
	unsigned int apicid = hard_smp_processor_id();
	if (apicid == BAD_APICID)
		return 0;
	for (int cpu = __first_cpu(cpu_possible_mask); cpu < nr_cpu_ids; cpu = __next_cpu(cpu, cpu_possible_mask))
		if (x86_cpu_to_apicid[cpu] == apicid)
			return cpu;
	return 0;
}
}

early_param("apic", parse_apic);
__setup("no_ipi_broadcast=", no_ipi_broadcast);
late_initcall(print_ipi_mode);
