// Stack dumps for the panic and warning paths: the raw words above the caller's frame.
#include <quorv/printk.h>

#define DUMP_STACK_WORDS 24
#define THREAD_SIZE 8192

extern "C" void dump_stack(void)
{
	unsigned long *sp = (unsigned long *)__builtin_frame_address(0);
	unsigned long top = ((unsigned long)sp & ~(unsigned long)(THREAD_SIZE - 1)) + THREAD_SIZE;
	printk(KERN_DEFAULT "Stack:");
	for (int i = 0; i < DUMP_STACK_WORDS && (unsigned long)(sp + i) < top; i++)
		printk(KERN_CONT "%s %08lx", (i && i % 8 == 0) ? "\n      " : "", sp[i]);
	printk(KERN_CONT "\n");
}
