// The debug read-out of another CPU's APIC through remote-read IPIs, for a CPU that did not
// answer its start-up.
#include <asm/apic.h>
#include <asm/delay.h>
#include <asm/smp.h>
#include <quorv/printk.h>

extern "C" {
void __inquire_remote_apic(int apicid)
{
	static const unsigned int regs[] = {APIC_ID >> 4, APIC_LVR >> 4, APIC_SPIV >> 4};
	static const char *const names[] = {"ID", "VERSION", "SPIV"};

	printk(KERN_INFO "Inquiring remote APIC 0x%x...\n", apicid);
	for (int i = 0; i < 3; i++) {
		printk(KERN_INFO "... APIC 0x%x %s: ", apicid, names[i]);
		if (safe_apic_wait_icr_idle())
			printk(KERN_CONT "a previous APIC delivery may have failed\n");

		apic_icr_write(APIC_DM_REMRD | regs[i], (u32)apicid);
		unsigned int timeout = 0;
		u32 status;
		do {
			udelay(100);
			status = apic_read(APIC_ICR) & APIC_ICR_RR_MASK;
		} while (status == APIC_ICR_RR_INPROG && timeout++ < 1000);

		if (status == APIC_ICR_RR_VALID)
			printk(KERN_CONT "%08x\n", apic_read(APIC_RRR));
		else
			printk(KERN_CONT "failed\n");
	}
}
}
