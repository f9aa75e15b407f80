// The native operations that execute privileged instructions: the bare-hardware contents of
// the paravirt tables. Reads that may fault on some processors carry exception-table entries.
#include <asm/paravirt_types.h>
#include <asm/segment.h>
#include <quorv/bug.h>
#include <quorv/errno.h>
#include <quorv/extable.h>

// The interrupt-flag operations sit in callee-save slots: the value travels in EAX and no
// other register changes. The markers are bare returns: an empty operation, or an identity
// whose argument already lies where its result goes (EAX, or EDX:EAX).
#define PV_ASM_FUNCTION(name, body)                                              \
	".globl " #name "\n.type " #name ", @function\n" #name ":\n\t" body "\n" \
	".size " #name ", . - " #name "\n"
__asm__(".pushsection .text\n"
	PV_ASM_FUNCTION(native_save_fl, "pushfl\n\tpopl %eax\n\tret")
	PV_ASM_FUNCTION(native_restore_fl, "pushl %eax\n\tpopfl\n\tret")
	PV_ASM_FUNCTION(native_irq_disable, "cli\n\tret")
	PV_ASM_FUNCTION(native_irq_enable, "sti\n\tret")
	PV_ASM_FUNCTION(_paravirt_nop, "ret")
	PV_ASM_FUNCTION(_paravirt_ident_32, "ret")
	PV_ASM_FUNCTION(_paravirt_ident_64, "ret")
	".popsection");

extern "C" {

unsigned long native_get_debugreg(int regno)
{
	unsigned long val;
	switch (regno) {
	case 0: __asm__ __volatile__("movl %%db0, %0" : "=r"(val)); break;
	case 1: __asm__ __volatile__("movl %%db1, %0" : "=r"(val)); break;
	case 2: __asm__ __volatile__("movl %%db2, %0" : "=r"(val)); break;
	case 3: __asm__ __volatile__("movl %%db3, %0" : "=r"(val)); break;
	case 6: __asm__ __volatile__("movl %%db6, %0" : "=r"(val)); break;
	case 7: __asm__ __volatile__("movl %%db7, %0" : "=r"(val)); break;
	default: BUG();
	}
	return val;
}

void native_set_debugreg(int regno, unsigned long value)
{
	switch (regno) {
	case 0: __asm__ __volatile__("movl %0, %%db0" : : "r"(value)); break;
	case 1: __asm__ __volatile__("movl %0, %%db1" : : "r"(value)); break;
	case 2: __asm__ __volatile__("movl %0, %%db2" : : "r"(value)); break;
	case 3: __asm__ __volatile__("movl %0, %%db3" : : "r"(value)); break;
	case 6: __asm__ __volatile__("movl %0, %%db6" : : "r"(value)); break;
	case 7: __asm__ __volatile__("movl %0, %%db7" : : "r"(value)); break;
	default: BUG();
	}
}

void native_clts(void) { __asm__ __volatile__("clts" : : : "memory"); }

unsigned long native_read_cr0(void)
{
	unsigned long v;
	__asm__ __volatile__("movl %%cr0, %0" : "=r"(v) : : "memory");
	return v;
}
void native_write_cr0(unsigned long v) { __asm__ __volatile__("movl %0, %%cr0" : : "r"(v) : "memory"); }

unsigned long native_read_cr2(void)
{
	unsigned long v;
	__asm__ __volatile__("movl %%cr2, %0" : "=r"(v) : : "memory");
	return v;
}
void native_write_cr2(unsigned long v) { __asm__ __volatile__("movl %0, %%cr2" : : "r"(v) : "memory"); }

unsigned long native_read_cr3(void)
{
	unsigned long v;
	__asm__ __volatile__("movl %%cr3, %0" : "=r"(v) : : "memory");
	return v;
}
void native_write_cr3(unsigned long v) { __asm__ __volatile__("movl %0, %%cr3" : : "r"(v) : "memory"); }

unsigned long native_read_cr4(void)
{
	unsigned long v;
	__asm__ __volatile__("movl %%cr4, %0" : "=r"(v) : : "memory");
	return v;
}
void native_write_cr4(unsigned long v) { __asm__ __volatile__("movl %0, %%cr4" : : "r"(v) : "memory"); }

// Processors without CR4 fault on the read; they have no CR4 features either.
unsigned long native_read_cr4_safe(void)
{
	unsigned long v;
	__asm__ goto("1:\tmovl %%cr4, %0\n" _ASM_EXTABLE(1b, %l[fault])
		     : "=r"(v) : : "memory" : fault);
	return v;
fault:
	return 0;
}

void native_wbinvd(void) { __asm__ __volatile__("wbinvd" : : : "memory"); }

void native_load_tr_desc(void) { __asm__ __volatile__("ltr %w0" : : "q"(GDT_ENTRY_TSS_SEL)); }
void native_load_gdt(const desc_ptr *dtr) { __asm__ __volatile__("lgdt %0" : : "m"(*dtr)); }
void native_load_idt(const desc_ptr *dtr) { __asm__ __volatile__("lidt %0" : : "m"(*dtr)); }
void native_store_gdt(desc_ptr *dtr) { __asm__ __volatile__("sgdt %0" : "=m"(*dtr)); }
void native_store_idt(desc_ptr *dtr) { __asm__ __volatile__("sidt %0" : "=m"(*dtr)); }

unsigned long native_store_tr(void)
{
	unsigned long tr = 0;
	__asm__ __volatile__("str %w0" : "+r"(tr));
	return tr;
}

void native_load_ldt_selector(unsigned short selector)
{
	__asm__ __volatile__("lldt %w0" : : "q"(selector));
}

void native_set_iopl_mask(unsigned mask)
{
	unsigned long reg;
	__asm__ __volatile__("pushfl\n\t"
			     "popl %0\n\t"
			     "andl %1, %0\n\t"
			     "orl %2, %0\n\t"
			     "pushl %0\n\t"
			     "popfl"
			     : "=&r"(reg)
			     : "i"(~0x3000), "r"(mask)
			     : "cc");
}

void native_cpuid(unsigned int *eax, unsigned int *ebx, unsigned int *ecx, unsigned int *edx)
{
	__asm__ __volatile__("cpuid"
			     : "=a"(*eax), "=b"(*ebx), "=c"(*ecx), "=d"(*edx)
			     : "0"(*eax), "2"(*ecx)
			     : "memory");
}

u64 native_read_msr_safe(unsigned int msr, int *err)
{
	u64 v;
	__asm__ goto("1:\trdmsr\n" _ASM_EXTABLE(1b, %l[fault])
		     : "=A"(v) : "c"(msr) : : fault);
	*err = 0;
	return v;
fault:
	*err = -EIO;
	return 0;
}

int native_write_msr_safe(unsigned int msr, unsigned low, unsigned high)
{
	__asm__ goto("1:\twrmsr\n" _ASM_EXTABLE(1b, %l[fault])
		     : : "c"(msr), "a"(low), "d"(high) : "memory" : fault);
	return 0;
fault:
	return -EIO;
}

u64 native_read_pmc(int counter)
{
	u64 v;
	__asm__ __volatile__("rdpmc" : "=A"(v) : "c"(counter));
	return v;
}

unsigned long long native_read_tscp(unsigned int *aux)
{
	unsigned long low, high;
	__asm__ __volatile__("rdtscp" : "=a"(low), "=d"(high), "=c"(*aux));
	return low | ((u64)high << 32);
}

// The two instructions back to back: an interrupt that arrives after sti ends the hlt.
void native_safe_halt(void) { __asm__ __volatile__("sti; hlt" : : : "memory"); }
void native_halt(void) { __asm__ __volatile__("hlt" : : : "memory"); }

void native_flush_tlb_single(unsigned long addr)
{
	__asm__ __volatile__("invlpg (%0)" : : "r"(addr) : "memory");
}
}
