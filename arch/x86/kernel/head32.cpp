// The boot CPU's first C++: early reservations, PC defaults, then start_kernel.
#include <asm/bootparam.h>

extern "C" {
void start_kernel(void);

__attribute__((noreturn)) void i386_start_kernel(void)
{
	start_kernel();
	for (;;)
		;
}

// Platform entries whose targets come with the guest support.
void xen_start_kernel(void)
{
	for (;;)
		__asm__ __volatile__("cli; hlt");
}
void oguest_entry(void)
{
	for (;;)
		__asm__ __volatile__("cli; hlt");
}
}
