// The call into the PnP BIOS's 16-bit protected-mode entry: the descriptor-table segments it
// runs in, the transfer windows, and a trampoline whose code segment starts at its own address
// so that the BIOS's 16-bit far return lands back in it.
#include <asm/desc.h>
#include <asm/page_types.h>
#include <quorv/cpumask.h>
#include <quorv/percpu.h>
#include <quorv/printk.h>
#include <quorv/spinlock.h>

#include "pnpbios.h"

extern "C" {

// The BIOS entry as a 16:16 far pointer for the trampoline's lcallw.
struct {
	u16 offset;
	u16 segment;
} pnp_bios_callpoint;

void pnp_bios_callfunc(void);

static DEFINE_SPINLOCK(pnp_bios_lock);

static void set_desc_base(desc_struct *d, unsigned long base)
{
	d->a = (d->a & 0x0000ffff) | ((base & 0xffff) << 16);
	d->b = (d->b & 0x00ffff00) | ((base >> 16) & 0xff) | (base & 0xff000000);
}

static void set_desc_limit(desc_struct *d, unsigned long limit)
{
	d->a = (d->a & 0xffff0000) | (limit & 0xffff);
	d->b = (d->b & 0xfff0ffff) | (limit & 0x000f0000);
}

static void set_segment(unsigned int cpu, int selector, const void *base, unsigned long size)
{
	desc_struct *d = &get_cpu_gdt_table(cpu)[selector >> 3];
	set_desc_base(d, (unsigned long)base);
	set_desc_limit(d, size - 1);
}

void pnpbios_calls_init(union pnp_bios_install_struct *header)
{
	pnp_bios_callpoint.offset = header->fields.pm16offset;
	pnp_bios_callpoint.segment = PNP_CS16;
	unsigned int cpu;
	for_each_possible_cpu(cpu) {
		set_segment(cpu, PNP_CS32, reinterpret_cast<void *>(&pnp_bios_callfunc), 0x10000);
		set_segment(cpu, PNP_CS16, __va(header->fields.pm16cseg), 0x10000);
		set_segment(cpu, PNP_DS, __va(header->fields.pm16dseg), 0x10000);
	}
}

// Some BIOSes use selector 0x40 as if it were the real-mode BIOS data segment.
static desc_struct bios_data_area_desc(void)
{
	desc_struct d = {0, 0x00409200};
	set_desc_base(&d, (unsigned long)__va(0x400));
	set_desc_limit(&d, 0xbff);
	return d;
}

u16 call_pnp_bios(u16 func, u16 arg1, u16 arg2, u16 arg3, u16 arg4, u16 arg5, u16 arg6, u16 arg7, void *ts1_base,
	u32 ts1_size, void *ts2_base, u32 ts2_size)
{
	if (pnp_bios_is_utter_crap)
		return PNP_FUNCTION_NOT_SUPPORTED;
	unsigned int cpu = get_cpu();
	desc_struct *gdt = get_cpu_gdt_table(cpu);
	desc_struct save_desc_40 = gdt[0x40 >> 3];
	gdt[0x40 >> 3] = bios_data_area_desc();

	unsigned long flags;
	spin_lock_irqsave(&pnp_bios_lock, flags);
	if (ts1_size)
		set_segment(cpu, PNP_TS1, ts1_base, ts1_size);
	if (ts2_size)
		set_segment(cpu, PNP_TS2, ts2_base, ts2_size);

	u32 status, bx, cx, dx;
	__asm__ __volatile__(
		"pushl %%ebp\n\t"
		"pushl %%edi\n\t"
		"pushl %%esi\n\t"
		"pushl %%ds\n\t"
		"pushl %%es\n\t"
		"pushl %%fs\n\t"
		"pushl %%gs\n\t"
		"pushfl\n\t"
		"movl %%esp, pnp_bios_fault_esp\n\t"
		"movl $1f, pnp_bios_fault_eip\n\t"
		"lcall %8, %9\n\t"
		"1:\n\t"
		"popfl\n\t"
		"popl %%gs\n\t"
		"popl %%fs\n\t"
		"popl %%es\n\t"
		"popl %%ds\n\t"
		"popl %%esi\n\t"
		"popl %%edi\n\t"
		"popl %%ebp\n\t"
		: "=a"(status), "=b"(bx), "=c"(cx), "=d"(dx)
		: "0"((u32)func | (u32)arg1 << 16), "1"((u32)arg2 | (u32)arg3 << 16), "2"((u32)arg4 | (u32)arg5 << 16),
		"3"((u32)arg6 | (u32)arg7 << 16), "i"(PNP_CS32), "i"(0)
		: "memory");
	spin_unlock_irqrestore(&pnp_bios_lock, flags);

	gdt[0x40 >> 3] = save_desc_40;
	put_cpu();

	if (pnp_bios_is_utter_crap) {
		printk(KERN_ERR "PnPBIOS: Warning! Your PnP BIOS caused a fatal error. Attempting to continue\n");
		printk(KERN_ERR "PnPBIOS: You may need to reboot with the \"pnpbios=off\" option to operate stably\n");
		printk(KERN_ERR "PnPBIOS: Check with your vendor for an updated BIOS\n");
		// What the registers held when the BIOS faulted is no answer.
		return PNP_FUNCTION_NOT_SUPPORTED;
	}
	return (u16)status;
}

// Runs in selector 0x90 (based here): passes the four argument words on as the BIOS's stack
// frame, calls its 16-bit entry and returns to the kernel's code segment.
__asm__(".text\n"
	".globl pnp_bios_callfunc\n"
	"pnp_bios_callfunc:\n\t"
	"pushl %edx\n\t"
	"pushl %ecx\n\t"
	"pushl %ebx\n\t"
	"pushl %eax\n\t"
	"lcallw *pnp_bios_callpoint\n\t"
	"addl $16, %esp\n\t"
	"lret\n");

}  // extern "C"
