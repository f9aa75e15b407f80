// The local APIC: discovery and mapping, the processors the tables announce, per-CPU
// programming and shut-down, the error and spurious vectors, and the APIC timer as a clock
// event device.
#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/cpuid.h>
#include <asm/delay.h>
#include <asm/fixmap.h>
#include <asm/hw_irq.h>
#include <asm/i8253.h>
#include <asm/i8259.h>
#include <asm/io.h>
#include <asm/io_apic.h>
#include <asm/irq_regs.h>
#include <asm/irq_vectors.h>
#include <asm/irqflags.h>
#include <asm/msr.h>
#include <asm/mpspec.h>
#include <asm/processor.h>
#include <asm/mce.h>
#include <asm/perf_event.h>
#include <asm/tsc.h>
#include <asm/x86_init.h>
#include <quorv/bug.h>
#include <quorv/clockchips.h>
#include <quorv/device.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/hardirq.h>
#include <quorv/init.h>
#include <quorv/ioport.h>
#include <quorv/jiffies.h>
#include <quorv/nmi.h>
#include <quorv/percpu.h>
#include <quorv/smp.h>
#include <quorv/acpi_pmtmr.h>
#include <quorv/string.h>

extern "C" {
// Drives the local APIC through its registers and keeps the CPU-to-APIC-ID tables. On the
// uniprocessor path detection finds the base address, then APIC_init_uniprocessor verifies the
// chip, leaves PIC mode, programs the CPU's entries and turns on the error vector. Masking,
// shutdown and suspend share clear_local_APIC, and enabled_via_apicbase tells them whether the
// APIC must also be turned off in its base register. The timer is measured once on the boot CPU
// against the global tick and the PM timer; each CPU then registers a copy of lapic_clockevent
// that carries the result.
unsigned long apic_phys;
unsigned long mp_lapic_addr;
// All ones means the boot CPU's ID is not known yet. Code that indexes apic_version with it first
// checks that it is below MAX_APICS.
unsigned int boot_cpu_physical_apicid = -1U;
int apic_version[MAX_APICS];
physid_mask_t phys_cpu_present_map;
unsigned int num_processors;
unsigned int disabled_cpus;
unsigned int max_physical_apicid;
u16 x86_cpu_to_apicid[NR_CPUS];
u16 x86_bios_cpu_apicid[NR_CPUS];
int apic_verbosity;
int disable_apic;
int force_enable_local_apic;
// Set when detect_init_APIC itself switched the APIC on in the base MSR. disable_local_APIC then
// clears that enable bit again, and lapic_shutdown chooses the full disable over mere masking.
int enabled_via_apicbase;
int disable_apic_timer;
int local_apic_timer_c2_ok;
EXPORT_SYMBOL(local_apic_timer_c2_ok);
// Bus clocks per tick before the divider; __setup_APIC_LVTT divides it by APIC_DIVISOR when it
// loads the counter.
unsigned int calibration_result;
}

namespace {

// Register values carried from lapic_suspend to lapic_resume. Until active is set, by detection or
// by end_local_APIC_setup, both do nothing. The performance and thermal entries are filled only
// when the APIC has them.
struct apic_pm_state_t {
	int active;
	u32 apic_id, apic_taskpri, apic_ldr, apic_dfr, apic_spiv, apic_lvtt, apic_lvtpc, apic_lvt0,
		apic_lvt1, apic_lvterr, apic_tmict, apic_tdcr, apic_thmr;
};
apic_pm_state_t apic_pm_state;

resource lapic_resource = {
	.name = "Local APIC",
	.flags = RES_TYPE_MEM | RES_BUSY,
};

inline void apic_pause(void) { __asm__ __volatile__("pause" ::: "memory"); }

// A zero apic_phys means the registers have no mapping yet, so the masking routines must not touch
// them.
bool apic_mapped(void) { return apic_phys != 0; }

}  // namespace

// ---- Register access -------------------------------------------------------------------------

extern "C" {
// Once the APIC is found absent, reads give 0 and writes are dropped; a CPU that still claims
// an APIC it was not told to ignore is worth one warning.
u32 native_apic_read_dummy(u32 reg)
{
	WARN_ON_ONCE(cpu_has_apic && !disable_apic);
	return 0;
}

void native_apic_write_dummy(u32 reg, u32 v) { WARN_ON_ONCE(cpu_has_apic && !disable_apic); }

// The command goes to whatever the destination register holds when it is written: an interrupt
// between the two writes that sends an IPI of its own would redirect it (an INIT meant for a CPU
// coming up would reset one already running).
void native_apic_icr_write(u32 low, u32 id)
{
	unsigned long flags;
	local_irq_save(flags);
	apic_write(APIC_ICR2, SET_APIC_DEST_FIELD(id));
	// Writing the low word is what sends the command, so the destination has to be in place before
	// it.
	apic_write(APIC_ICR, low);
	local_irq_restore(flags);
}

u64 native_apic_icr_read(void)
{
	u32 icr1 = apic_read(APIC_ICR);
	u32 icr2 = apic_read(APIC_ICR2);
	return icr1 | ((u64)icr2 << 32);
}

void native_apic_wait_icr_idle(void)
{
	while (apic_read(APIC_ICR) & APIC_ICR_BUSY)
		apic_pause();
}

// Gives up after about 100 ms: 1001 polls with 100 microseconds after each. The result is 0 once
// the command has gone out, and the busy bit if it is still pending.
u32 native_safe_apic_wait_icr_idle(void)
{
	u32 send_status;
	int timeout = 0;
	do {
		send_status = apic_read(APIC_ICR) & APIC_ICR_BUSY;
		if (!send_status)
			break;
		udelay(100);
	} while (timeout++ < 1000);
	return send_status;
}

// The result is the index of the last LVT entry, one less than their number. The tests elsewhere
// follow from that: 3 or more has the error entry, 4 the performance counter, 5 the thermal sensor
// and 6 the CMCI entry.
int lapic_get_maxlvt(void)
{
	unsigned int v = apic_read(APIC_LVR);
	// The 82489DX has no version register worth reading: it has three LVTs.
	return APIC_INTEGRATED(GET_APIC_VERSION(v)) ? GET_APIC_MAXLVT(v) : 2;
}

int lapic_is_integrated(void) { return APIC_INTEGRATED(GET_APIC_VERSION(apic_read(APIC_LVR))) != 0; }

int modern_apic(void)
{
	if (boot_cpu_data.x86_vendor == X86_VENDOR_AMD && boot_cpu_data.x86 >= 0xf)
		return 1;
	return GET_APIC_VERSION(apic_read(APIC_LVR)) >= 0x14;
}

// Older APICs have 4-bit physical IDs, so their broadcast address is 0xf; the newer ones use 8
// bits.
int get_physical_broadcast(void) { return modern_apic() ? 0xff : 0xf; }

unsigned int read_apic_id(void) { return apic->get_apic_id(apic_read(APIC_ID)); }

int hard_smp_processor_id(void) { return read_apic_id(); }

void enable_NMI_through_LVT0(void)
{
	// The mask bit is left clear, so the entry is live as soon as it is written. The external
	// 82489DX needs the level-trigger bit as well.
	unsigned int v = APIC_DM_NMI;
	if (!lapic_is_integrated())
		v |= APIC_LVT_LEVEL_TRIGGER;
	apic_write(APIC_LVT0, v);
}

// Packs the mask at bit 16, the message type at bit 8 and the vector in the low byte: vector 0xf9,
// type 0 and mask 1 give 0x100f9.
static unsigned int eilvt_entry(u8 vector, u8 msg_type, u8 mask)
{
	return ((unsigned int)mask << 16) | ((unsigned int)msg_type << 8) | vector;
}

int setup_APIC_eilvt_mce(u8 vector, u8 msg_type, u8 mask)
{
	apic_write(APIC_EILVTn(0), eilvt_entry(vector, msg_type, mask));
	// The result is the index of the extended entry that was written, 0 here and 1 for the IBS
	// one; it is not an error code.
	return 0;
}

int setup_APIC_eilvt_ibs(u8 vector, u8 msg_type, u8 mask)
{
	apic_write(APIC_EILVTn(1), eilvt_entry(vector, msg_type, mask));
	return 1;
}
EXPORT_SYMBOL(setup_APIC_eilvt_ibs);

// ---- Masking and disabling -------------------------------------------------------------------

void clear_local_APIC(void)
{
	if (!apic_mapped())
		return;
	int maxlvt = lapic_get_maxlvt();
	unsigned int v;
	// Masking the error LVT first keeps the steps below from raising error interrupts.
	if (maxlvt >= 3)
		apic_write(APIC_LVTERR, ERROR_APIC_VECTOR | APIC_LVT_MASKED);
	// The first pass adds only the mask bit and keeps vector and mode, so that level-triggered
	// sources are deasserted before the entries are wiped below.
	v = apic_read(APIC_LVTT);
	apic_write(APIC_LVTT, v | APIC_LVT_MASKED);
	v = apic_read(APIC_LVT0);
	apic_write(APIC_LVT0, v | APIC_LVT_MASKED);
	v = apic_read(APIC_LVT1);
	apic_write(APIC_LVT1, v | APIC_LVT_MASKED);
	if (maxlvt >= 4) {
		v = apic_read(APIC_LVTPC);
		apic_write(APIC_LVTPC, v | APIC_LVT_MASKED);
	}
	if (maxlvt >= 5) {
		v = apic_read(APIC_LVTTHMR);
		apic_write(APIC_LVTTHMR, v | APIC_LVT_MASKED);
	}
	if (maxlvt >= 6) {
		v = apic_read(APIC_LVTCMCI);
		if (!(v & APIC_LVT_MASKED))
			apic_write(APIC_LVTCMCI, v | APIC_LVT_MASKED);
	}
	// The second pass drops the old vectors and modes. Bare masked entries are a known state for
	// whoever programs the APIC next.
	apic_write(APIC_LVTT, APIC_LVT_MASKED);
	apic_write(APIC_LVT0, APIC_LVT_MASKED);
	apic_write(APIC_LVT1, APIC_LVT_MASKED);
	if (maxlvt >= 3)
		apic_write(APIC_LVTERR, APIC_LVT_MASKED);
	if (maxlvt >= 4)
		apic_write(APIC_LVTPC, APIC_LVT_MASKED);
	if (lapic_is_integrated()) {
		if (maxlvt > 3)
			apic_write(APIC_ESR, 0);
		apic_read(APIC_ESR);
	}
}

void disable_local_APIC(void)
{
	if (!apic_mapped())
		return;
	// The entries are cleared while the APIC is still enabled; only then does the spurious
	// register switch it off in software.
	clear_local_APIC();
	unsigned int v = apic_read(APIC_SPIV);
	apic_write(APIC_SPIV, v & ~APIC_SPIV_APIC_ENABLED);
	// The hardware enable bit is cleared only if this kernel set it, which returns the machine to
	// the state the firmware left.
	if (enabled_via_apicbase) {
		unsigned int l, h;
		rdmsr(MSR_IA32_APICBASE, l, h);
		l &= ~MSR_IA32_APICBASE_ENABLE;
		wrmsr(MSR_IA32_APICBASE, l, h);
	}
}

void lapic_shutdown(void)
{
	// Goes on if CPUID reports an APIC, or if the MP configuration announced one and it was not
	// disabled by option.
	if (!cpu_has_apic && !(smp_found_config && !disable_apic))
		return;
	unsigned long flags;
	local_irq_save(flags);
	if (enabled_via_apicbase)
		disable_local_APIC();
	else
		clear_local_APIC();
	local_irq_restore(flags);
}

// ---- Discovery -------------------------------------------------------------------------------

int detect_init_APIC(void)
{
	if (disable_apic)
		goto no_apic;
	// Only families known to have a usable local APIC go on. Intel family 5 counts only if CPUID
	// already shows the APIC; the others may have had it switched off by the firmware and can be
	// tried below.
	switch (boot_cpu_data.x86_vendor) {
	case X86_VENDOR_AMD:
		if ((boot_cpu_data.x86 == 6 && boot_cpu_data.x86_model > 1) || boot_cpu_data.x86 >= 15)
			break;
		goto no_lapic;
	case X86_VENDOR_INTEL:
		if (boot_cpu_data.x86 == 6 || boot_cpu_data.x86 == 15 ||
		    (boot_cpu_data.x86 == 5 && cpu_has_apic))
			break;
		goto no_lapic;
	default:
		goto no_lapic;
	}

	if (!cpu_has_apic) {
		// Switching on an APIC that the firmware disabled needs the user's consent through the
		// "lapic" option.
		if (!force_enable_local_apic) {
			printk(KERN_INFO "Local APIC disabled by BIOS -- you can enable it with \"lapic\"\n");
			goto no_apic;
		}
		unsigned int l, h;
		rdmsr(MSR_IA32_APICBASE, l, h);
		if (!(l & MSR_IA32_APICBASE_ENABLE)) {
			printk(KERN_INFO "Local APIC disabled by BIOS -- reenabling.\n");
			// The old base is cleared first, so that the default address is not ORed into leftover
			// address bits.
			l &= ~MSR_IA32_APICBASE_BASE;
			l |= MSR_IA32_APICBASE_ENABLE | APIC_DEFAULT_PHYS_BASE;
			wrmsr(MSR_IA32_APICBASE, l, h);
			enabled_via_apicbase = 1;
		}
	}
	// The capability may have appeared only now that the APIC base register enables it.
	if (!(cpuid_edx(1) & (1u << (X86_FEATURE_APIC & 31)))) {
		printk(KERN_WARNING "Could not enable APIC!\n");
		goto no_apic;
	}
	set_cpu_cap(&boot_cpu_data, X86_FEATURE_APIC);
	mp_lapic_addr = APIC_DEFAULT_PHYS_BASE;
	{
		// The firmware may have placed an enabled APIC somewhere other than the default, so the
		// address in the MSR wins.
		unsigned int l, h;
		rdmsr(MSR_IA32_APICBASE, l, h);
		(void)h;
		if (l & MSR_IA32_APICBASE_ENABLE)
			mp_lapic_addr = l & MSR_IA32_APICBASE_BASE;
	}
	printk(KERN_INFO "Found and enabled local APIC!\n");
	apic_pm_state.active = 1;
	return 0;

no_lapic:
	printk(KERN_INFO "No local APIC present or hardware disabled\n");
no_apic:
	return -1;
}

void generic_processor_info(int apicid, int version)
{
	// An ID beyond the tables cannot be recorded; the parsers hand over 8-bit IDs.
	if (apicid < 0 || apicid >= MAX_APICS)
		return;
	// Version 0 would read as an external 82489DX; 0x10 makes the later checks treat the APIC as
	// integrated.
	if (version == 0) {
		printk(KERN_WARNING "BIOS bug, APIC version is 0 for CPU#%d! fixing up to 0x10. "
				    "(tell your hw vendor)\n",
		       apicid);
		version = 0x10;
	}
	// Stored before the limit check, so even a processor that is refused below has its version on
	// record.
	apic_version[apicid] = version;

	if ((int)num_processors >= nr_cpu_ids) {
		int max = nr_cpu_ids;
		int thiscpu = max + disabled_cpus;
		printk(KERN_WARNING "ACPI: NR_CPUS/possible_cpus limit of %i reached.  Processor %d/0x%x ignored.\n",
		       max, thiscpu, apicid);
		disabled_cpus++;
		return;
	}
	num_processors++;
	int cpu;
	if ((unsigned int)apicid == boot_cpu_physical_apicid) {
		cpu = 0;
	} else {
		cpu = 0;
		// CPU 0 is kept for the boot processor even if the tables list it late. With nr_cpu_ids at
		// 4, the other processors get 1, 2 and 3; a fourth one finds no number, its count is taken
		// back, and the boot processor still fits.
		while (cpu < nr_cpu_ids && (cpumask_test_cpu(cpu, cpu_present_mask) || cpu == 0))
			cpu++;
		if (cpu >= nr_cpu_ids) {
			num_processors--;
			disabled_cpus++;
			return;
		}
	}
	// The comparison is skipped while the boot CPU's ID is unknown, because all ones would index
	// far past the end of the array.
	if (boot_cpu_physical_apicid < MAX_APICS && version != apic_version[boot_cpu_physical_apicid])
		WARN_ONCE(1, "ACPI: apic version mismatch, bootcpu: %x cpu %d: %x\n",
			  apic_version[boot_cpu_physical_apicid], cpu, version);

	physid_set(apicid, &phys_cpu_present_map);
	if ((unsigned int)apicid > max_physical_apicid)
		max_physical_apicid = apicid;
	x86_cpu_to_apicid[cpu] = apicid;
	x86_bios_cpu_apicid[cpu] = apicid;
	set_cpu_possible(cpu, true);
	set_cpu_present(cpu, true);
}

// ---- Boot CPU modes ----------------------------------------------------------------------------

void init_bsp_APIC(void)
{
	// With an MP configuration the full set-up programs the APIC. This path covers the rest,
	// giving a virtual wire through which the 8259's interrupts still arrive.
	if (smp_found_config || !cpu_has_apic)
		return;
	clear_local_APIC();
	unsigned int v = apic_read(APIC_SPIV);
	v &= ~APIC_VECTOR_MASK;
	v |= APIC_SPIV_APIC_ENABLED;
	// The focus bit is reserved on Intel family 15 and must stay clear there.
	if (boot_cpu_data.x86_vendor == X86_VENDOR_INTEL && boot_cpu_data.x86 == 15)
		v &= ~APIC_SPIV_FOCUS_DISABLED;
	else
		v |= APIC_SPIV_FOCUS_DISABLED;
	v |= SPURIOUS_APIC_VECTOR;
	apic_write(APIC_SPIV, v);

	// ExtINT mode makes the CPU fetch the vector from the 8259, while LVT1 below carries the NMI
	// line.
	apic_write(APIC_LVT0, APIC_DM_EXTINT);
	v = APIC_DM_NMI;
	if (!lapic_is_integrated())
		v |= APIC_LVT_LEVEL_TRIGGER;
	apic_write(APIC_LVT1, v);
}

void connect_bsp_APIC(void)
{
	if (pic_mode) {
		clear_local_APIC();
		apic_printk(APIC_VERBOSE, "leaving PIC mode, enabling APIC mode.\n");
		// Port 0x22 selects the interrupt mode register at 0x70 and port 0x23 writes it: 1 routes
		// interrupts through the APIC, 0 connects the 8259 straight to the CPU.
		outb(0x70, 0x22);
		outb(0x01, 0x23);
	}
	if (apic->enable_apic_mode)
		apic->enable_apic_mode();
}

void disconnect_bsp_APIC(int virt_wire_setup)
{
	if (pic_mode) {
		apic_printk(APIC_VERBOSE, "disabling APIC mode, entering PIC mode.\n");
		outb(0x70, 0x22);
		outb(0x00, 0x23);
		return;
	}
	// Virtual wire: enabled on vector 0x0f with the focus check on, whatever the boot set-up
	// left in the register.
	unsigned int value = apic_read(APIC_SPIV);
	value &= ~(APIC_VECTOR_MASK | APIC_SPIV_FOCUS_DISABLED);
	value |= APIC_SPIV_APIC_ENABLED;
	value |= 0xf;
	apic_write(APIC_SPIV, value);

	// With zero, LVT0 itself passes the 8259's interrupts: edge triggered, active high, ExtINT and
	// unmasked. Otherwise it is masked, so they cannot also come in here.
	if (!virt_wire_setup) {
		value = apic_read(APIC_LVT0);
		value &= ~(APIC_MODE_MASK | APIC_SEND_PENDING | APIC_INPUT_POLARITY | APIC_LVT_REMOTE_IRR |
			   APIC_LVT_LEVEL_TRIGGER | APIC_LVT_MASKED);
		value |= APIC_LVT_REMOTE_IRR | APIC_SEND_PENDING;
		value = SET_APIC_DELIVERY_MODE(value, APIC_MODE_EXTINT);
		apic_write(APIC_LVT0, value);
	} else {
		apic_write(APIC_LVT0, APIC_LVT_MASKED);
	}
	value = apic_read(APIC_LVT1);
	value &= ~(APIC_MODE_MASK | APIC_SEND_PENDING | APIC_INPUT_POLARITY | APIC_LVT_REMOTE_IRR |
		   APIC_LVT_LEVEL_TRIGGER | APIC_LVT_MASKED);
	value |= APIC_LVT_REMOTE_IRR | APIC_SEND_PENDING;
	value = SET_APIC_DELIVERY_MODE(value, APIC_MODE_NMI);
	apic_write(APIC_LVT1, value);
}

// Returns 1 if the registers behave like an APIC's and 0 if not; APIC_init_uniprocessor calls it
// without acting on the answer.
int verify_local_APIC(void)
{
	unsigned int reg0 = apic_read(APIC_LVR);
	apic_printk(APIC_DEBUG, "Getting VERSION: %x\n", reg0);
	apic_write(APIC_LVR, reg0 ^ APIC_LVR_MASK);
	unsigned int reg1 = apic_read(APIC_LVR);
	apic_printk(APIC_DEBUG, "Getting VERSION: %x\n", reg1);

	// The version register is read-only in a real APIC.
	if (reg1 != reg0)
		return 0;
	reg1 = GET_APIC_VERSION(reg0);
	if (reg1 == 0x00 || reg1 == 0xff)
		return 0;
	reg1 = lapic_get_maxlvt();
	if (reg1 < 0x02 || reg1 == 0xff)
		return 0;

	// The ID register is read/write in a real APIC.
	reg0 = apic_read(APIC_ID);
	apic_printk(APIC_DEBUG, "Getting ID: %x\n", reg0);
	apic_write(APIC_ID, reg0 ^ apic->apic_id_mask);
	reg1 = apic_read(APIC_ID);
	apic_printk(APIC_DEBUG, "Getting ID: %x\n", reg1);
	// The true ID goes back before the result is judged, so a failed check does not leave the
	// inverted one behind.
	apic_write(APIC_ID, reg0);
	if (reg1 != (reg0 ^ apic->apic_id_mask))
		return 0;

	reg0 = apic_read(APIC_LVT0);
	apic_printk(APIC_DEBUG, "Getting LVT0: %x\n", reg0);
	reg1 = apic_read(APIC_LVT1);
	apic_printk(APIC_DEBUG, "Getting LVT1: %x\n", reg1);
	return 1;
}

void sync_Arb_IDs(void)
{
	if (modern_apic() || boot_cpu_data.x86_vendor == X86_VENDOR_AMD)
		return;
	// The ICR must be idle first, or this write would collide with a command still being sent.
	apic_wait_icr_idle();
	apic_printk(APIC_DEBUG, "Synchronizing Arb IDs.\n");
	apic_write(APIC_ICR, APIC_DEST_ALLINC | APIC_INT_LEVELTRIG | APIC_DM_INIT);
}

// ---- Per-CPU programming -------------------------------------------------------------------

void setup_local_APIC(void)
{
	long long tsc = 0, ntsc;
	// Without a measured TSC rate the time limit cannot be read off the TSC: count loops.
	bool timed_by_tsc = cpu_has_tsc && cpu_khz;
	// Without a usable TSC this is the number of passes allowed. With one, the value is replaced
	// after the first pass by the cycles left.
	long long max_loops = cpu_khz ? (long long)cpu_khz : 1000000;
	if (timed_by_tsc)
		rdtscll(tsc);

	if (disable_apic) {
		arch_disable_smp_support();
		return;
	}

	// Erratum: an integrated APIC whose error register stays off still needs it cleared.
	if (lapic_is_integrated() && apic->disable_esr) {
		apic_write(APIC_ESR, 0);
		apic_write(APIC_ESR, 0);
		apic_write(APIC_ESR, 0);
		apic_write(APIC_ESR, 0);
	}
	perf_events_lapic_init();

	// The ID must be known before the logical destination is set, since that set-up may depend on
	// it.
	BUG_ON(!apic->apic_id_registered());
	apic->init_apic_ldr();

	// A task priority of zero lets every vector class through; a value left by the firmware could
	// hold interrupts back.
	unsigned int value = apic_read(APIC_TASKPRI);
	value &= ~APIC_TPRI_MASK;
	apic_write(APIC_TASKPRI, value);

	// Acknowledge whatever the firmware left in service, within about a second.
	unsigned int queued;
	int acked = 0;
	do {
		queued = 0;
		// The request and in-service registers are eight words of 32 bits, 0x10 apart, that
		// together cover 256 vectors.
		for (int i = 7; i >= 0; i--)
			queued |= apic_read(APIC_IRR + i * 0x10);
		for (int i = 7; i >= 0; i--) {
			value = apic_read(APIC_ISR + i * 0x10);
			for (int j = 31; j >= 0; j--) {
				// An EOI names no vector but retires the highest one in service, so one is sent
				// per set bit. A vector left in service would block its own priority and
				// everything below it.
				if (value & (1u << j)) {
					ack_APIC_irq();
					acked++;
				}
			}
		}
		if (acked > 256) {
			printk(KERN_ERR "LAPIC pending interrupts after %d EOI\n", acked);
			break;
		}
		if (timed_by_tsc) {
			rdtscll(ntsc);
			// The budget is cpu_khz * 1024 cycles, about 1.02 s: at 2,000,000 kHz that is
			// 2,048,000,000 cycles, less those gone since the start.
			max_loops = ((long long)cpu_khz << 10) - (ntsc - tsc);
		} else {
			max_loops--;
		}
	} while (queued && max_loops > 0);
	WARN_ON(max_loops <= 0);

	// The APIC is enabled before LVT0 and LVT1 are written, because a software-disabled APIC
	// forces the mask bit on in its LVT entries.
	value = apic_read(APIC_SPIV);
	value &= ~APIC_VECTOR_MASK;
	value |= APIC_SPIV_APIC_ENABLED;
	value &= ~APIC_SPIV_FOCUS_DISABLED;
	value |= SPURIOUS_APIC_VECTOR;
	apic_write(APIC_SPIV, value);

	int cpu = smp_processor_id();
	// Only the mask bit is kept, as a sign of whether the entry was in use. The 8259's interrupts
	// must be answered by one CPU, so only CPU 0 can have ExtINT unmasked.
	value = apic_read(APIC_LVT0) & APIC_LVT_MASKED;
	if (!cpu && (pic_mode || !value)) {
		value = APIC_DM_EXTINT;
		apic_printk(APIC_VERBOSE, "enabled ExtINT on CPU#%d\n", cpu);
	} else {
		value = APIC_DM_EXTINT | APIC_LVT_MASKED;
		apic_printk(APIC_VERBOSE, "masked ExtINT on CPU#%d\n", cpu);
	}
	apic_write(APIC_LVT0, value);

	// The external NMI line is likewise taken by CPU 0 alone; the others hold the entry ready but
	// masked.
	value = cpu ? APIC_DM_NMI | APIC_LVT_MASKED : APIC_DM_NMI;
	if (!lapic_is_integrated())
		value |= APIC_LVT_LEVEL_TRIGGER;
	apic_write(APIC_LVT1, value);

	if (!cpu)
		cmci_recheck();
}

void lapic_setup_esr(void)
{
	if (!lapic_is_integrated()) {
		printk(KERN_INFO "No ESR for 82489DX.\n");
		return;
	}
	if (apic->disable_esr) {
		printk(KERN_INFO "Leaving ESR disabled.\n");
		return;
	}
	int maxlvt = lapic_get_maxlvt();
	// Errors collected before the vector is live are cleared first, so that unmasking it does not
	// report old events. The same is done again afterwards for errors raised by the change itself.
	if (maxlvt > 3)
		apic_write(APIC_ESR, 0);
	unsigned int oldvalue = apic_read(APIC_ESR);
	apic_write(APIC_LVTERR, ERROR_APIC_VECTOR);
	if (maxlvt > 3)
		apic_write(APIC_ESR, 0);
	unsigned int value = apic_read(APIC_ESR);
	if (value != oldvalue)
		apic_printk(APIC_VERBOSE, "ESR value before enabling vector: 0x%08x  after: 0x%08x\n",
			    oldvalue, value);
}

void end_local_APIC_setup(void)
{
	lapic_setup_esr();
	unsigned int value = apic_read(APIC_LVTT);
	// The timer entry gets its vector but stays masked until lapic_timer_setup starts the timer.
	value |= APIC_LVT_MASKED | LOCAL_TIMER_VECTOR;
	apic_write(APIC_LVTT, value);
	setup_apic_nmi_watchdog(nullptr);
	apic_pm_state.active = 1;
}

int APIC_init_uniprocessor(void)
{
	if (disable_apic) {
		printk(KERN_INFO "Apic disabled\n");
		return -1;
	}
	if (!smp_found_config && !cpu_has_apic)
		return -1;
	// The tables promise an integrated APIC that CPUID does not show; touching its registers could
	// reach nothing.
	if (!cpu_has_apic && boot_cpu_physical_apicid < MAX_APICS &&
	    APIC_INTEGRATED(apic_version[boot_cpu_physical_apicid])) {
		printk(KERN_ERR "BIOS bug, local APIC 0x%x not detected!...\n", boot_cpu_physical_apicid);
		return -1;
	}
	verify_local_APIC();
	connect_bsp_APIC();
	physid_set_mask_of_physid(boot_cpu_physical_apicid & 0xff, &phys_cpu_present_map);
	setup_local_APIC();
	// The IO-APICs are enabled before end_local_APIC_setup turns on the error vector, and their
	// pins are routed only after it.
	if (smp_found_config && !skip_ioapic_setup && nr_ioapics)
		enable_IO_APIC();
	end_local_APIC_setup();
	if (smp_found_config && !skip_ioapic_setup && nr_ioapics) {
		setup_IO_APIC();
	} else {
		// A zero count tells later code that there is no IO-APIC to use. A watchdog that relied on
		// one has to move to the local APIC.
		nr_ioapics = 0;
		if (nmi_watchdog == NMI_IO_APIC)
			nmi_watchdog = NMI_LOCAL_APIC;
	}
	x86_init.timers.setup_percpu_clockev();
	return 0;
}

// The entries of every IO-APIC are saved, masked and put back around the x2APIC check; this
// system never enters x2APIC mode (no interrupt remapping).
void enable_IR_x2apic(void)
{
	// This flag decides only whether the message at the end is printed; no mode is switched on the
	// strength of it.
	int x2apic_ok = 0;
	IO_APIC_route_entry **entries = alloc_ioapic_entries();
	if (!entries) {
		printk(KERN_ERR "Allocate ioapic_entries failed\n");
		return;
	}
	int ret = save_IO_APIC_setup(entries);
	if (ret) {
		printk(KERN_INFO "Saving IO-APIC state failed: %d\n", ret);
		free_ioapic_entries(entries);
		return;
	}
	unsigned long flags;
	local_irq_save(flags);
	// The 8259 is masked before the IO-APICs and unmasked after they are restored, so no interrupt
	// comes in while the entries are changed.
	mask_8259A();
	mask_IO_APIC_setup(entries);
	if (max_physical_apicid < 256) {
		unsigned int eax, sig[3];
		// The hypervisor leaf returns its 12-byte signature in EBX, ECX and EDX, which land in sig
		// in that order.
		cpuid(0x40000000, &eax, &sig[0], &sig[1], &sig[2]);
		x2apic_ok = !memcmp(sig, "KVMKVMKVM\0\0\0", 12);
	}
	restore_IO_APIC_setup(entries);
	unmask_8259A();
	local_irq_restore(flags);
	free_ioapic_entries(entries);
	if (!x2apic_ok && boot_cpu_has(X86_FEATURE_X2APIC))
		printk(KERN_INFO "Not enabling x2apic, Intr-remapping init failed.\n");
}

int lapic_insert_resource(void)
{
	// Without a mapped APIC there is no range to claim; otherwise one page is entered in the I/O
	// memory tree.
	if (!apic_phys)
		return -1;
	lapic_resource.start = apic_phys;
	lapic_resource.end = lapic_resource.start + PAGE_SIZE - 1;
	return insert_resource(&iomem_resource, &lapic_resource) ? -1 : 0;
}

// ---- Vector handlers -------------------------------------------------------------------------

void smp_error_interrupt(pt_regs *regs)
{
	irq_enter();
	// The error status latches on write: read, clear, read again.
	if (lapic_get_maxlvt() > 3)
		apic_write(APIC_ESR, 0);
	apic_read(APIC_ESR);
	apic_write(APIC_ESR, 0);
	apic_read(APIC_ESR);
	ack_APIC_irq();
	// Several CPUs can take this interrupt at once, so the addition is atomic. Relaxed order is
	// enough for a bare count.
	__atomic_fetch_add(&irq_err_count.counter, 1, __ATOMIC_RELAXED);
	irq_exit();
}

void smp_spurious_interrupt(pt_regs *regs)
{
	irq_enter();
	// One in-service word covers 32 vectors and the words are 0x10 apart, so (vector & ~0x1f) >> 1
	// is the offset: vector 0xff gives 0x70, bit 31.
	unsigned int v = apic_read(APIC_ISR + ((SPURIOUS_APIC_VECTOR & ~0x1f) >> 1));
	// A truly spurious interrupt sets no in-service bit and must not get an EOI, which would
	// retire some other vector. Only a real interrupt on this vector is acknowledged.
	if (v & (1u << (SPURIOUS_APIC_VECTOR & 0x1f)))
		ack_APIC_irq();
	__get_cpu_var(irq_stat).irq_spurious_count++;
	printk(KERN_INFO "spurious APIC interrupt on CPU#%d, should never happen.\n", smp_processor_id());
	irq_exit();
}
}

// ---- Power management ------------------------------------------------------------------------

extern "C" {
int lapic_suspend(sys_device *, pm_message)
{
	if (!apic_pm_state.active)
		return 0;
	// The size of the LVT must be read while the APIC still works; it decides which optional
	// entries are saved.
	int maxlvt = lapic_get_maxlvt();
	apic_pm_state.apic_id = apic_read(APIC_ID);
	apic_pm_state.apic_taskpri = apic_read(APIC_TASKPRI);
	apic_pm_state.apic_ldr = apic_read(APIC_LDR);
	apic_pm_state.apic_dfr = apic_read(APIC_DFR);
	apic_pm_state.apic_spiv = apic_read(APIC_SPIV);
	apic_pm_state.apic_lvtt = apic_read(APIC_LVTT);
	if (maxlvt >= 4)
		apic_pm_state.apic_lvtpc = apic_read(APIC_LVTPC);
	apic_pm_state.apic_lvt0 = apic_read(APIC_LVT0);
	apic_pm_state.apic_lvt1 = apic_read(APIC_LVT1);
	apic_pm_state.apic_lvterr = apic_read(APIC_LVTERR);
	apic_pm_state.apic_tmict = apic_read(APIC_TMICT);
	apic_pm_state.apic_tdcr = apic_read(APIC_TDCR);
	if (maxlvt >= 5)
		apic_pm_state.apic_thmr = apic_read(APIC_LVTTHMR);
	unsigned long flags;
	local_irq_save(flags);
	// Comes after all the reads, because disabling wipes the LVT entries just saved.
	disable_local_APIC();
	local_irq_restore(flags);
	return 0;
}

int lapic_resume(sys_device *)
{
	if (!apic_pm_state.active)
		return 0;
	int maxlvt = lapic_get_maxlvt();
	unsigned long flags;
	local_irq_save(flags);
	// Firmware may have left the APIC disabled or moved while the machine slept.
	unsigned int l, h;
	// This has to come before any register write, since the mapping leads to mp_lapic_addr and
	// only an APIC at that address would answer.
	rdmsr(MSR_IA32_APICBASE, l, h);
	l &= ~MSR_IA32_APICBASE_BASE;
	l |= MSR_IA32_APICBASE_ENABLE | mp_lapic_addr;
	wrmsr(MSR_IA32_APICBASE, l, h);

	// Errors raised while the registers are half restored must not interrupt; the saved error
	// entry goes back last.
	apic_write(APIC_LVTERR, ERROR_APIC_VECTOR | APIC_LVT_MASKED);
	apic_write(APIC_ID, apic_pm_state.apic_id);
	apic_write(APIC_DFR, apic_pm_state.apic_dfr);
	apic_write(APIC_LDR, apic_pm_state.apic_ldr);
	apic_write(APIC_TASKPRI, apic_pm_state.apic_taskpri);
	// The enable bit returns before the LVT entries, as a software-disabled APIC would keep them
	// masked whatever is written.
	apic_write(APIC_SPIV, apic_pm_state.apic_spiv);
	apic_write(APIC_LVT0, apic_pm_state.apic_lvt0);
	apic_write(APIC_LVT1, apic_pm_state.apic_lvt1);
	if (maxlvt >= 5)
		apic_write(APIC_LVTTHMR, apic_pm_state.apic_thmr);
	if (maxlvt >= 4)
		apic_write(APIC_LVTPC, apic_pm_state.apic_lvtpc);
	// Mode and divider are set before the initial count, because writing the count starts the
	// timer.
	apic_write(APIC_LVTT, apic_pm_state.apic_lvtt);
	apic_write(APIC_TDCR, apic_pm_state.apic_tdcr);
	apic_write(APIC_TMICT, apic_pm_state.apic_tmict);
	apic_write(APIC_ESR, 0);
	apic_read(APIC_ESR);
	apic_write(APIC_LVTERR, apic_pm_state.apic_lvterr);
	apic_write(APIC_ESR, 0);
	apic_read(APIC_ESR);
	local_irq_restore(flags);
	return 0;
}
}

// ---- Options ---------------------------------------------------------------------------------

extern "C" {
int parse_lapic(char *arg)
{
	// Read by detect_init_APIC, which re-enables an APIC the firmware turned off only if this is
	// set.
	force_enable_local_apic = 1;
	return 0;
}

int setup_disableapic(char *arg)
{
	disable_apic = 1;
	// Clearing the capability makes cpu_has_apic false too, so code that tests the processor
	// feature and not disable_apic also stays away.
	setup_clear_cpu_cap(X86_FEATURE_APIC);
	return 0;
}

int setup_nolapic(char *arg) { return setup_disableapic(arg); }

int apic_set_verbosity(char *arg)
{
	// A bare "apic" without a value gives a null argument, which strcmp could not take.
	if (!arg)
		return -EINVAL;
	if (strcmp("debug", arg) == 0) {
		apic_verbosity = APIC_DEBUG;
	} else if (strcmp("verbose", arg) == 0) {
		apic_verbosity = APIC_VERBOSE;
	} else {
		printk(KERN_WARNING "APIC Verbosity level %s not recognised use apic=verbose or apic=debug\n",
		       arg);
		return -EINVAL;
	}
	return 0;
}

int parse_disable_apic_timer(char *arg)
{
	disable_apic_timer = 1;
	return 0;
}

int parse_nolapic_timer(char *arg) { return parse_disable_apic_timer(arg); }

int parse_lapic_timer_c2_ok(char *arg)
{
	local_apic_timer_c2_ok = 1;
	return 0;
}
}

early_param("lapic", parse_lapic);
early_param("disableapic", setup_disableapic);
early_param("nolapic", setup_nolapic);
early_param("apic", apic_set_verbosity);
early_param("noapictimer", parse_disable_apic_timer);
early_param("nolapic_timer", parse_nolapic_timer);
early_param("lapic_timer_c2_ok", parse_lapic_timer_c2_ok);
late_initcall(lapic_insert_resource);


// ---- The APIC timer -------------------------------------------------------------------------

#define APIC_DIVISOR 16
// The number of ticks in 100 ms, or 25 at the 4 ms tick that LAPIC_TICK_NSEC assumes.
#define LAPIC_CAL_LOOPS (HZ / 10)
// 100 ms of the ACPI PM timer (3.579545 MHz), and 1 % of it either side.
#define PMTMR_TICKS_100MS 357954
// The margin is 3579 ticks, so a measured interval counts as 100 ms from 354376 to 361532 ticks.
#define PMTMR_THRESH (PMTMR_TICKS_100MS / 100)
// ns-to-ticks factor of the PM timer with shift 22.
#define PMTMR_MULT_22 1171742219u
// One tick in the conversions the calibration uses (ns).
#define LAPIC_TICK_NSEC 4000250UL

namespace {

// Factor converting nanoseconds to ticks of a clock that counts `ticks` in `nsec`.
unsigned long div_sc(unsigned long ticks, unsigned long nsec, int shift)
{
	// Widened to 64 bits before the shift, or a shift of 32 would lose the value. The caller must
	// pass a nonzero nsec.
	u64 tmp = ((u64)ticks) << shift;
	return (unsigned long)(tmp / nsec);
}

int lapic_next_event(unsigned long delta, clock_event_device *evt)
{
	// Writing the initial count starts the countdown at once; delta is already in divided timer
	// ticks.
	apic_write(APIC_TMICT, delta);
	return 0;
}

void lapic_timer_setup(clock_event_mode mode, clock_event_device *evt);

void lapic_timer_broadcast(const cpumask *mask) { apic->send_IPI_mask(mask, LOCAL_TIMER_VECTOR); }

// The template for every CPU's device. It starts as a dummy, which lapic_timer_setup refuses to
// program; a successful calibration lets setup_boot_APIC_clock clear that flag before the copy is
// made.
clock_event_device lapic_clockevent = {
	.name = "lapic",
	.features = CLOCK_EVT_FEAT_PERIODIC | CLOCK_EVT_FEAT_ONESHOT | CLOCK_EVT_FEAT_C3STOP |
		    CLOCK_EVT_FEAT_DUMMY,
	.shift = 32,
	.rating = 100,
	.irq = -1,
	.set_next_event = lapic_next_event,
	.set_mode = lapic_timer_setup,
	.broadcast = lapic_timer_broadcast,
};

void lapic_timer_setup(clock_event_mode mode, clock_event_device *evt)
{
	// A dummy is registered but gets its ticks by broadcast, so its hardware must stay untouched.
	if (evt->features & CLOCK_EVT_FEAT_DUMMY)
		return;
	unsigned long flags;
	local_irq_save(flags);
	switch (mode) {
	case CLOCK_EVT_MODE_PERIODIC:
	case CLOCK_EVT_MODE_ONESHOT:
		// One-shot mode only sets up the entry and the divider; the countdown waits for
		// lapic_next_event.
		__setup_APIC_LVTT(calibration_result, mode != CLOCK_EVT_MODE_PERIODIC, 1);
		break;
	case CLOCK_EVT_MODE_UNUSED:
	case CLOCK_EVT_MODE_SHUTDOWN: {
		unsigned int v = apic_read(APIC_LVTT);
		v |= APIC_LVT_MASKED | LOCAL_TIMER_VECTOR;
		apic_write(APIC_LVTT, v);
		apic_write(APIC_TMICT, 0xffffffff);
		break;
	}
	case CLOCK_EVT_MODE_RESUME:
		break;
	}
	local_irq_restore(flags);
}

// Samples of the calibration, written only by lapic_cal_handler on the boot CPU.
volatile int lapic_cal_loops = -1;
// The samples ending in 1 are taken at the first counted tick and those ending in 2
// LAPIC_CAL_LOOPS ticks later, so their differences span about 100 ms.
long lapic_cal_t1, lapic_cal_t2;
unsigned long long lapic_cal_tsc1, lapic_cal_tsc2;
unsigned long lapic_cal_pm1, lapic_cal_pm2;
unsigned long lapic_cal_j1, lapic_cal_j2;

// The boot CPU's entry is used during calibration, before setup_APIC_timer overwrites it with the
// finished template.
DEFINE_PER_CPU(clock_event_device, lapic_events);

}  // namespace

extern "C" {
void __setup_APIC_LVTT(unsigned int clocks, int oneshot, int irqen)
{
	unsigned int lvtt_value = LOCAL_TIMER_VECTOR;
	if (!oneshot)
		lvtt_value |= APIC_LVT_TIMER_PERIODIC;
	if (!lapic_is_integrated())
		lvtt_value |= APIC_LVT_TIMER_BASE_DIV;
	if (!irqen)
		lvtt_value |= APIC_LVT_MASKED;
	apic_write(APIC_LVTT, lvtt_value);

	unsigned int tmp = apic_read(APIC_TDCR);
	// Replaces the low four bits, which hold the divider, and keeps the rest of the register.
	apic_write(APIC_TDCR, (tmp & ~0xfu) | APIC_TDR_DIV_16);
	if (!oneshot)
		apic_write(APIC_TMICT, clocks / APIC_DIVISOR);
}

void lapic_cal_handler(clock_event_device *dev)
{
	unsigned long long tsc = 0;
	// The APIC counter is read first, so the slower PM timer read does not add its delay to the
	// sample.
	long tapic = apic_read(APIC_TMCCT);
	unsigned long pm = pmtmr_ioport ? acpi_pm_read_verified() : 0;
	if (cpu_has_tsc)
		rdtscll(tsc);

	int loop = lapic_cal_loops;
	// Advancing before the samples are stored is harmless: the waiting loop runs on the
	// interrupted CPU and sees the new value only after this handler returns.
	lapic_cal_loops = loop + 1;
	switch (loop) {
	case 0:
		lapic_cal_t1 = tapic;
		lapic_cal_tsc1 = tsc;
		lapic_cal_pm1 = pm;
		lapic_cal_j1 = jiffies;
		break;
	case LAPIC_CAL_LOOPS:
		lapic_cal_t2 = tapic;
		lapic_cal_tsc2 = tsc;
		// The PM timer is treated as 24 bits wide and may wrap once: from 0xfff000 to 0x056642,
		// adding 0x1000000 gives a difference of 357,954 ticks, the full 100 ms. Without a PM
		// timer both samples are 0.
		if (pm < lapic_cal_pm1)
			pm += 0x1000000UL;
		lapic_cal_pm2 = pm;
		lapic_cal_j2 = jiffies;
		break;
	}
}

void lapic_calibration_from_delta(long delta, lapic_calibration *out)
{
	// A counter that did not run down (or a broken one) yields nothing usable.
	unsigned long d = delta > 0 ? (unsigned long)delta : 0;
	clock_event_device dev = lapic_clockevent;
	// The factor is timer ticks per nanosecond in fixed point, measured over LAPIC_CAL_LOOPS
	// ticks; device events are later converted with it.
	dev.mult = div_sc(d, LAPIC_TICK_NSEC * LAPIC_CAL_LOOPS, dev.shift);
	out->mult = dev.mult;
	// A counter that did not run gives no limits (and the timer is refused as too slow).
	out->max_delta_ns = dev.mult ? clockevent_delta2ns(0x7fffff, &dev) : 0;
	out->min_delta_ns = dev.mult ? clockevent_delta2ns(0xf, &dev) : 0;
	// Undoes the divider and scales to one tick: a delta of 1,562,500 over 25 ticks gives
	// 1,562,500 * 16 / 25 = 1,000,000 bus clocks, which __setup_APIC_LVTT loads as 62,500.
	out->calibration_result = (unsigned int)((u64)d * APIC_DIVISOR / LAPIC_CAL_LOOPS);
}

int calibrate_by_pmtimer(long deltapm, long *delta, long long *deltatsc)
{
	// No PM timer, or no progress on it. The 0 makes the caller check the APIC timer against
	// jiffies; 1 means the delta was confirmed or corrected.
	if (deltapm <= 0)
		return 0;
	apic_printk(APIC_VERBOSE, "... PM-Timer delta = %ld\n", deltapm);
	if (deltapm > PMTMR_TICKS_100MS - PMTMR_THRESH && deltapm < PMTMR_TICKS_100MS + PMTMR_THRESH) {
		apic_printk(APIC_VERBOSE, "... PM-Timer result ok\n");
		return 1;
	}
	// The product is in nanoseconds despite the variable's name; the division by 1000000 in the
	// message makes it milliseconds.
	unsigned long long ms = ((unsigned long long)deltapm * PMTMR_MULT_22) >> 22;
	printk(KERN_WARNING "APIC calibration not consistent with PM-Timer: %ldms instead of 100ms\n",
	       (long)(ms / 1000000));
	long old = *delta;
	// Scales the count to a true 100 ms: 2,000,000 counted over 715,908 PM ticks, twice the
	// expected time, becomes 1,000,000.
	unsigned long long res = (unsigned long long)(old > 0 ? old : 0) * PMTMR_TICKS_100MS / deltapm;
	*delta = (long)res;
	printk(KERN_INFO "APIC delta adjusted to PM-Timer: %lu (%ld)\n", (unsigned long)res, old);
	// The TSC delta is optional and is left alone when it is missing or not positive.
	if (deltatsc && *deltatsc > 0) {
		long long oldtsc = *deltatsc;
		*deltatsc = (long long)((unsigned long long)oldtsc * PMTMR_TICKS_100MS / deltapm);
		apic_printk(APIC_VERBOSE, "TSC delta adjusted to PM-Timer: %lu (%ld) \n",
			    (unsigned long)*deltatsc, (long)oldtsc);
	}
	return 1;
}
}

namespace {

// Measures the APIC timer against the global tick; 0 on success.
int calibrate_APIC_clock(void)
{
	clock_event_device *levt = &__get_cpu_var(lapic_events);
	// Nothing ticks to measure against.
	if (!global_clock_event)
		return -1;
	local_irq_disable();
	// The global tick is borrowed: while lapic_cal_handler stands in, the usual handler does not
	// run, so it must be put back on the way out. Interrupts are off during each swap, so no tick
	// sees a half-made change.
	void (*real_handler)(clock_event_device *) = global_clock_event->event_handler;
	global_clock_event->event_handler = lapic_cal_handler;
	lapic_cal_loops = 0;
	// Periodic and masked: it cannot run out within the 100 ms measured.
	__setup_APIC_LVTT(0xffffffff, 0, 0);
	local_irq_enable();
	// The handler stores its last samples at count LAPIC_CAL_LOOPS and leaves the counter one
	// higher, which ends the wait.
	while (lapic_cal_loops <= LAPIC_CAL_LOOPS)
		apic_pause();
	local_irq_disable();
	global_clock_event->event_handler = real_handler;

	// The APIC timer counts down, so the earlier sample is the larger one.
	long delta = lapic_cal_t1 - lapic_cal_t2;
	apic_printk(APIC_VERBOSE, "... lapic delta = %ld\n", delta);
	long long deltatsc = (long long)(lapic_cal_tsc2 - lapic_cal_tsc1);
	int pm_referenced = calibrate_by_pmtimer((long)(lapic_cal_pm2 - lapic_cal_pm1), &delta, &deltatsc);

	lapic_calibration cal;
	lapic_calibration_from_delta(delta, &cal);
	// Stored in the template and not in this CPU's device, so that every later copy inherits the
	// measurement.
	lapic_clockevent.mult = cal.mult;
	lapic_clockevent.max_delta_ns = cal.max_delta_ns;
	lapic_clockevent.min_delta_ns = cal.min_delta_ns;
	calibration_result = cal.calibration_result;

	apic_printk(APIC_VERBOSE, "..... delta %ld\n", delta);
	apic_printk(APIC_VERBOSE, "..... mult: %ld\n", (long)lapic_clockevent.mult);
	apic_printk(APIC_VERBOSE, "..... calibration result: %u\n", calibration_result);
	if (cpu_has_tsc)
		apic_printk(APIC_VERBOSE, "..... CPU clock speed is %ld.%04ld MHz.\n",
			    (long)(deltatsc / 100000), (long)((deltatsc / LAPIC_CAL_LOOPS) % 4000));
	// Clocks per 4 ms tick divided by 4000 are MHz: 1,000,000 prints as 250.
	apic_printk(APIC_VERBOSE, "..... host bus clock speed is %u.%04u MHz.\n",
		    calibration_result / 4000, calibration_result % 4000);

	// Fewer clocks per tick than this means a bus clock below 1 MHz, which includes a counter that
	// did not move at all.
	if (calibration_result < (1000000 / HZ)) {
		local_irq_enable();
		printk(KERN_WARNING "APIC frequency too slow, disabling apic timer\n");
		return -1;
	}

	// Cleared on this CPU's device only, so that lapic_timer_setup will run it for the check
	// below; the template stays a dummy until the caller decides.
	levt->features &= ~CLOCK_EVT_FEAT_DUMMY;
	if (!pm_referenced) {
		apic_printk(APIC_VERBOSE, "... verify APIC timer\n");
		levt->event_handler = lapic_cal_handler;
		lapic_timer_setup(CLOCK_EVT_MODE_PERIODIC, levt);
		// Starting at -1 lets the first APIC interrupt pass unsampled, so the measured span begins
		// on a tick and not at the moment the timer was started.
		lapic_cal_loops = -1;
		local_irq_enable();
		while (lapic_cal_loops <= LAPIC_CAL_LOOPS)
			apic_pause();
		local_irq_disable();
		lapic_timer_setup(CLOCK_EVT_MODE_SHUTDOWN, levt);
		local_irq_enable();
		unsigned long jif_delta = lapic_cal_j2 - lapic_cal_j1;
		apic_printk(APIC_VERBOSE, "... jiffies delta = %lu\n", jif_delta);
		// Now the APIC timer drives the handler and jiffies are the reference: for 25 timer
		// periods, 23 to 27 jiffies pass. Anything else marks the timer as a dummy again.
		if (jif_delta < LAPIC_CAL_LOOPS - 2 || jif_delta > LAPIC_CAL_LOOPS + 2)
			levt->features |= CLOCK_EVT_FEAT_DUMMY;
		else
			apic_printk(APIC_VERBOSE, "... jiffies result ok\n");
	} else {
		local_irq_enable();
	}
	if (levt->features & CLOCK_EVT_FEAT_DUMMY) {
		printk(KERN_WARNING "APIC timer disabled due to verification failure\n");
		return -1;
	}
	return 0;
}

}  // namespace

extern "C" {
void setup_APIC_timer(void)
{
	clock_event_device *levt = &__get_cpu_var(lapic_events);
	if (boot_cpu_has(X86_FEATURE_ARAT)) {
		lapic_clockevent.features &= ~CLOCK_EVT_FEAT_C3STOP;
		lapic_clockevent.rating = 150;
	}
	*levt = lapic_clockevent;
	levt->cpumask = cpumask_of(smp_processor_id());
	clockevents_register_device(levt);
}

void setup_boot_APIC_clock(void)
{
	if (disable_apic_timer) {
		printk(KERN_INFO "Disabling APIC timer\n");
		// The tick comes to this CPU by broadcast from the global device.
		if (num_possible_cpus() > 1) {
			// No calibration ran, so the factor is only a nonzero filler; the device stays a dummy
			// and does not program the timer with it.
			lapic_clockevent.mult = 1;
			setup_APIC_timer();
		}
		return;
	}
	apic_printk(APIC_VERBOSE, "Using local APIC timer interrupts.\ncalibrating APIC timer ...\n");
	if (calibrate_APIC_clock()) {
		// After a failed calibration the template is still a dummy. It is registered only where
		// other CPUs are possible, as a lone CPU has the global device for its tick.
		if (num_possible_cpus() > 1)
			setup_APIC_timer();
		return;
	}
	// If the NMI watchdog runs through the IO-APIC, the device stays a dummy even though the
	// calibration succeeded.
	if (nmi_watchdog != NMI_IO_APIC)
		lapic_clockevent.features &= ~CLOCK_EVT_FEAT_DUMMY;
	else
		printk(KERN_WARNING "APIC timer registered as dummy, due to nmi_watchdog=%d!\n", nmi_watchdog);
	setup_APIC_timer();
}

// Secondary CPUs do not calibrate; they copy the template the boot CPU filled, so its set-up has
// to come first.
void setup_secondary_APIC_clock(void) { setup_APIC_timer(); }

void smp_apic_timer_interrupt(pt_regs *regs)
{
	pt_regs *old_regs = set_irq_regs(regs);
	int cpu = smp_processor_id();
	clock_event_device *evt = &per_cpu(lapic_events, cpu);
	// Acknowledged before the handler runs, because tick work can be long and would hold back
	// other interrupts of this priority and below.
	ack_APIC_irq();
	irq_enter();
	if (!evt->event_handler) {
		printk(KERN_WARNING "Spurious LAPIC timer interrupt on cpu %d\n", cpu);
		// Without a handler nothing could use the tick, so the timer is masked to keep it from
		// firing again.
		lapic_timer_setup(CLOCK_EVT_MODE_SHUTDOWN, evt);
	} else {
		__get_cpu_var(irq_stat).apic_timer_irqs++;
		evt->event_handler(evt);
	}
	irq_exit();
	// Puts back the outer interrupt's registers, so a nested timer interrupt leaves the saved
	// pointer as it found it.
	set_irq_regs(old_regs);
}
}
