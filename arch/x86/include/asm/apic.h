// The local APIC as the rest of the kernel sees it: the APIC driver (how registers are reached,
// how interrupts are addressed to CPUs), discovery, per-CPU programming and the APIC timer.
#pragma once

#include <asm/apicdef.h>
#include <quorv/printk.h>
#include <quorv/cpumask.h>
#include <quorv/types.h>

// Interrupt-controller messages are gated by this level ("apic=verbose", "apic=debug").
#define APIC_QUIET 0
#define APIC_VERBOSE 1
#define APIC_DEBUG 2

#define apic_printk(v, s, a...) do {       \
		if ((v) <= apic_verbosity) \
			printk(s, ##a);    \
	} while (0)

extern "C" {
struct mpc_table;
struct clock_event_device;

// A set of APIC IDs (256 of them).
struct physid_mask_t {
	unsigned long mask[MAX_APICS / 32];
};
static_assert(sizeof(physid_mask_t) == 32);

// The APIC driver: members in their fixed order.
struct apic {
	const char *name;
	int (*probe)(void);
	int (*acpi_madt_oem_check)(char *oem_id, char *oem_table_id);
	int (*apic_id_registered)(void);
	u32 irq_delivery_mode;
	u32 irq_dest_mode;
	const cpumask *(*target_cpus)(void);
	int disable_esr;
	int dest_logical;
	unsigned long (*check_apicid_used)(physid_mask_t *map, int apicid);
	unsigned long (*check_apicid_present)(int apicid);
	void (*vector_allocation_domain)(int cpu, cpumask *retmask);
	void (*init_apic_ldr)(void);
	void (*ioapic_phys_id_map)(physid_mask_t *phys_map, physid_mask_t *retmap);
	void (*setup_apic_routing)(void);
	int (*multi_timer_check)(int apic, int irq);
	int (*apicid_to_node)(int logical_apicid);
	int (*cpu_to_logical_apicid)(int cpu);
	int (*cpu_present_to_apicid)(int mps_cpu);
	void (*apicid_to_cpu_present)(int phys_apicid, physid_mask_t *retmap);
	void (*setup_portio_remap)(void);
	int (*check_phys_apicid_present)(int phys_apicid);
	void (*enable_apic_mode)(void);
	int (*phys_pkg_id)(int cpuid_apic, int index_msb);
	int (*mps_oem_check)(mpc_table *mpc, char *oem, char *productid);
	unsigned int (*get_apic_id)(unsigned long x);
	unsigned long (*set_apic_id)(unsigned int id);
	unsigned long apic_id_mask;
	unsigned int (*cpu_mask_to_apicid)(const cpumask *mask);
	unsigned int (*cpu_mask_to_apicid_and)(const cpumask *a, const cpumask *b);
	void (*send_IPI_mask)(const cpumask *mask, int vector);
	void (*send_IPI_mask_allbutself)(const cpumask *mask, int vector);
	void (*send_IPI_allbutself)(int vector);
	void (*send_IPI_all)(int vector);
	void (*send_IPI_self)(int vector);
	int (*wakeup_secondary_cpu)(int apicid, unsigned long start_eip);
	int trampoline_phys_low;
	int trampoline_phys_high;
	void (*wait_for_init_deassert)(atomic_t *deassert);
	void (*smp_callin_clear_local_apic)(void);
	void (*inquire_remote_apic)(int apicid);
	u32 (*read)(u32 reg);
	void (*write)(u32 reg, u32 v);
	u64 (*icr_read)(void);
	void (*icr_write)(u32 low, u32 high);
	void (*wait_icr_idle)(void);
	u32 (*safe_wait_icr_idle)(void);
};

// The current driver and the two there are.
extern struct apic *apic;
extern struct apic apic_default;
extern struct apic apic_bigsmp;

// Discovery and the processors the tables announce.
extern unsigned long apic_phys;
extern unsigned long mp_lapic_addr;
extern unsigned int boot_cpu_physical_apicid;
extern int apic_version[MAX_APICS];
extern physid_mask_t phys_cpu_present_map;
extern unsigned int num_processors;
extern unsigned int disabled_cpus;
extern unsigned int max_physical_apicid;
extern u16 x86_cpu_to_apicid[NR_CPUS];
extern u16 x86_bios_cpu_apicid[NR_CPUS];
extern int apic_verbosity;
extern int disable_apic;
extern int force_enable_local_apic;
extern int enabled_via_apicbase;

// Driver selection.
extern int cmdline_apic;
extern int def_to_bigsmp;
extern int dmi_bigsmp;
extern int no_broadcast;

// The register window of the local APIC, mapped at its fixed kernel page. These touch the
// device, so they live apart from the logic that uses them.
u32 native_apic_mem_read(u32 reg);
void native_apic_mem_write(u32 reg, u32 v);

u32 native_apic_read_dummy(u32 reg);
void native_apic_write_dummy(u32 reg, u32 v);
void native_apic_icr_write(u32 low, u32 id);
u64 native_apic_icr_read(void);
void native_apic_wait_icr_idle(void);
u32 native_safe_apic_wait_icr_idle(void);

// Local APIC set-up and tear-down.
void init_apic_mappings(void);
void generic_processor_info(int apicid, int version);
void init_bsp_APIC(void);
void connect_bsp_APIC(void);
void disconnect_bsp_APIC(int virt_wire_setup);
int verify_local_APIC(void);
void sync_Arb_IDs(void);
void setup_local_APIC(void);
void end_local_APIC_setup(void);
int APIC_init_uniprocessor(void);
void enable_IR_x2apic(void);
void clear_local_APIC(void);
void disable_local_APIC(void);
// Puts this CPU's local APIC back into the state the firmware expects before a restart.
void lapic_shutdown(void);
int lapic_get_maxlvt(void);
int lapic_is_integrated(void);
int get_physical_broadcast(void);
unsigned int read_apic_id(void);
int hard_smp_processor_id(void);
void enable_NMI_through_LVT0(void);
int setup_APIC_eilvt_mce(u8 vector, u8 msg_type, u8 mask);
int setup_APIC_eilvt_ibs(u8 vector, u8 msg_type, u8 mask);
int lapic_insert_resource(void);
void lapic_setup_esr(void);
int modern_apic(void);
int detect_init_APIC(void);

// Vector handlers.
struct pt_regs;

// Power management: the "lapic" system device (one, the boot CPU's APIC).
struct sys_device;
struct pm_message;
int lapic_suspend(sys_device *dev, pm_message state);
int lapic_resume(sys_device *dev);
int init_lapic_sysfs(void);

// Early options.
int parse_lapic(char *arg);
int setup_disableapic(char *arg);
int setup_nolapic(char *arg);
int apic_set_verbosity(char *arg);
int parse_disable_apic_timer(char *arg);
int parse_nolapic_timer(char *arg);
int parse_lapic_timer_c2_ok(char *arg);

// Drivers and their choice.
void generic_apic_probe(void);
int parse_apic(char *arg);
int default_acpi_madt_oem_check(char *oem_id, char *oem_table_id);
int generic_mps_oem_check(mpc_table *mpc, char *oem, char *productid);
void default_setup_apic_routing(void);
void generic_bigsmp_probe(void);
int probe_bigsmp(void);
int safe_smp_processor_id(void);
int no_ipi_broadcast(char *str);
int print_ipi_mode(void);

// The local APIC timer.
extern int disable_apic_timer;
extern int local_apic_timer_c2_ok;
extern unsigned int calibration_result;
void __setup_APIC_LVTT(unsigned int clocks, int oneshot, int irqen);
void setup_boot_APIC_clock(void);
void setup_secondary_APIC_clock(void);
int setup_profiling_timer(unsigned int multiplier);
void setup_APIC_timer(void);
void lapic_cal_handler(clock_event_device *dev);

// What the calibration derives from the APIC counts measured over its 25 ticks.
struct lapic_calibration {
	u32 mult;
	unsigned long max_delta_ns;
	unsigned long min_delta_ns;
	unsigned int calibration_result;
};
void lapic_calibration_from_delta(long delta, lapic_calibration *out);
// The PM-timer check: 0 without a PM reading; else 1, the APIC delta (and the TSC delta with
// it) scaled to what the PM timer measured unless that confirms it.
int calibrate_by_pmtimer(long pm_delta, long *delta, long long *tsc_delta);
}

inline u32 apic_read(u32 reg) { return apic->read(reg); }
inline void apic_write(u32 reg, u32 v) { apic->write(reg, v); }
inline void ack_APIC_irq(void) { apic_write(APIC_EOI, APIC_EIO_ACK); }
inline u64 apic_icr_read(void) { return apic->icr_read(); }
inline void apic_icr_write(u32 low, u32 high) { apic->icr_write(low, high); }
inline void apic_wait_icr_idle(void) { apic->wait_icr_idle(); }
inline u32 safe_apic_wait_icr_idle(void) { return apic->safe_wait_icr_idle(); }

// The APIC ID of this processor as the driver reads it.
inline unsigned int apic_id_from_reg(void) { return apic->get_apic_id(apic_read(APIC_ID)); }

inline void physid_set(int id, physid_mask_t *m) { m->mask[id / 32] |= 1UL << (id % 32); }
inline void physid_clear(int id, physid_mask_t *m) { m->mask[id / 32] &= ~(1UL << (id % 32)); }
inline bool physid_isset(int id, const physid_mask_t *m) { return m->mask[id / 32] & (1UL << (id % 32)); }
inline void physids_clear(physid_mask_t *m)
{
	for (unsigned long &w : m->mask)
		w = 0;
}
inline void physid_set_mask_of_physid(int id, physid_mask_t *m)
{
	physids_clear(m);
	physid_set(id, m);
}
