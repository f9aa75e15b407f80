// The double-fault task: when the processor cannot even enter an exception handler it
// switches through the task gate of vector 8 to this task, on a stack of its own.
#include <asm/desc.h>
#include <asm/page_types.h>
#include <asm/paravirt.h>
#include <asm/pgtable_32_types.h>
#include <asm/processor.h>
#include <asm/segment.h>
#include <quorv/printk.h>

#define DOUBLEFAULT_STACKSIZE 1024  // words
#define IO_BITMAP_NONE 0x8000      // beyond the segment limit: no I/O bitmap

namespace {
unsigned long doublefault_stack[DOUBLEFAULT_STACKSIZE];
#define STACK_START ((unsigned long)(doublefault_stack + DOUBLEFAULT_STACKSIZE))

// Inside the direct mapping, where a table the processor points at can be read.
bool ptr_ok(unsigned long ptr) { return ptr > PAGE_OFFSET && ptr < PAGE_OFFSET + MAXMEM; }
}  // namespace

extern "C" {

__attribute__((noreturn)) void doublefault_fn(void)
{
	desc_ptr gdt_desc = {0, 0};
	store_gdt(&gdt_desc);
	unsigned long gdt = gdt_desc.address;
	printk(KERN_EMERG "PANIC: double fault, gdt at %08lx [%d bytes]\n", gdt, gdt_desc.size);

	if (ptr_ok(gdt)) {
		unsigned long tss = get_desc_base((const desc_struct *)gdt + GDT_ENTRY_TSS);
		printk(KERN_EMERG "double fault, tss at %08lx\n", tss);
		if (ptr_ok(tss)) {
			const x86_hw_tss *t = (const x86_hw_tss *)tss;
			printk(KERN_EMERG "eip = %08lx, esp = %08lx\n", t->ip, t->sp);
			printk(KERN_EMERG "eax = %08lx, ebx = %08lx, ecx = %08lx, edx = %08lx\n", t->ax, t->bx,
			       t->cx, t->dx);
			printk(KERN_EMERG "esi = %08lx, edi = %08lx\n", t->si, t->di);
		}
	}
	for (;;)
		__asm__ __volatile__("pause");
}

// GS is the stack-protector segment: the handler's own calls read their canary through it.
tss_struct doublefault_tss __attribute__((aligned(64))) = {
	.x86_tss = {
		.sp0 = STACK_START,
		.ss0 = __KERNEL_DS,
		.__cr3 = 0,  // set by cpu_init: the boot page directory's physical address
		.ip = (unsigned long)doublefault_fn,
		.flags = 0x00000082,  // SF and the always-one bit; interrupts stay off
		.sp = STACK_START,
		.es = __USER_DS,
		.cs = __KERNEL_CS,
		.ss = __KERNEL_DS,
		.ds = __USER_DS,
		.fs = __KERNEL_PERCPU,
		.gs = __KERNEL_STACK_CANARY,
		.io_bitmap_base = IO_BITMAP_NONE,
	},
};

}  // extern "C"
