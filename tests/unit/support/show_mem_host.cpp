// Host memory summary: the heading only, so that callers' output can be checked.
#include <quorv/printk.h>
#include <quorv/show_mem.h>

extern "C" void show_mem(void)
{
	printk(KERN_INFO "Mem-Info:\n");
}
