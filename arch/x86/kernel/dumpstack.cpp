// Stack dumps for the panic and warning paths: the raw words above the caller's frame, up
// to the end of its kernel stack.
#include <asm/layout.h>
#include <quorv/nmi.h>
#include <quorv/panic.h>
#include <quorv/printk.h>

#define STACK_WORDS_PER_LINE 8

extern "C" {
// Stack words a dump prints.
int kstack_depth_to_print = 24;

__no_sanitize_address void dump_stack(void)
{
	unsigned long *sp = (unsigned long *)__builtin_frame_address(0);
	unsigned long stack_end = ((unsigned long)sp & ~(unsigned long)(THREAD_SIZE - 1)) + THREAD_SIZE;
	printk("Stack:\n");
	for (int i = 0; i < kstack_depth_to_print; i++) {
		if ((unsigned long)(sp + 1) > stack_end)
			break;
		if (i && i % STACK_WORDS_PER_LINE == 0)
			printk(KERN_CONT "\n");
		printk(KERN_CONT " %08lx", *sp++);
		touch_nmi_watchdog();
	}
	printk(KERN_CONT "\n");
}
}
