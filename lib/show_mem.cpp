// Placeholder of the memory summary until the page allocator can describe its frames: only
// the heading.
#include <quorv/printk.h>
#include <quorv/show_mem.h>

extern "C" void show_mem(void)
{
	printk(KERN_INFO "Mem-Info:\n");
}
