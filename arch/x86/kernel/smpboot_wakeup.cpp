// Waking a secondary CPU with INIT and STARTUP IPIs, and the MWAIT hint a dead CPU parks with:
// driver register traffic only, no start-up state.
#include <asm/apic.h>
#include <asm/paravirt.h>
#include <asm/smp.h>
#include <asm/delay.h>
#include <quorv/delay.h>
#include <quorv/printk.h>

extern "C" {
atomic_t init_deasserted;
}

namespace {

constexpr int startup_ipi_count_integrated = 2;

// The error status register is written before it is read, on APICs that have one.
u32 clear_and_read_esr()
{
	if (lapic_get_maxlvt() > 3)
		apic_write(APIC_ESR, 0);
	return apic_read(APIC_ESR);
}

}  // namespace

extern "C" {

int wakeup_secondary_cpu_via_init(int phys_apicid, unsigned long start_eip)
{
	unsigned long send_status, accept_status = 0;
	bool integrated = APIC_INTEGRATED(apic_version[phys_apicid & 0xff]);

	if (integrated)
		clear_and_read_esr();

	apic_icr_write(APIC_INT_LEVELTRIG | APIC_INT_ASSERT | APIC_DM_INIT, (u32)phys_apicid);
	send_status = safe_apic_wait_icr_idle();
	mdelay(10);

	apic_icr_write(APIC_INT_LEVELTRIG | APIC_DM_INIT, (u32)phys_apicid);
	send_status = safe_apic_wait_icr_idle();
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	__atomic_store_n(&init_deasserted.counter, 1, __ATOMIC_SEQ_CST);

	// An external 82489DX starts from INIT through the warm-reset vector alone.
	int num_starts = integrated ? startup_ipi_count_integrated : 0;

	startup_ipi_hook(phys_apicid, (unsigned long)start_secondary, (unsigned long)stack_start.sp);

	for (int j = 1; j <= num_starts; j++) {
		clear_and_read_esr();
		apic_icr_write(APIC_DM_STARTUP | (u32)(start_eip >> 12), (u32)phys_apicid);
		udelay(300);
		send_status = safe_apic_wait_icr_idle();
		udelay(200);
		accept_status = clear_and_read_esr() & 0xef;
		if (send_status || accept_status)
			break;
	}

	if (send_status)
		printk(KERN_ERR "APIC never delivered???\n");
	if (accept_status)
		printk(KERN_ERR "APIC delivery error (%lx).\n", accept_status);
	return (int)(send_status | accept_status);
}

unsigned int mwait_play_dead_hint(unsigned int cpuid5_ecx, unsigned int cpuid5_edx)
{
	if (!(cpuid5_ecx & 1))
		return 0;
	unsigned int highest_cstate = 0, highest_subcstate = 0;
	unsigned int edx = cpuid5_edx >> 4;
	for (unsigned int i = 0; i < 7 && edx; i++, edx >>= 4) {
		if (edx & 0xf) {
			highest_cstate = i;
			highest_subcstate = edx & 0xf;
		}
	}
	// No sub-state listed above C0: the plain hint, not all ones.
	if (!highest_subcstate)
		return 0;
	return (highest_cstate << 4) | (highest_subcstate - 1);
}
}
