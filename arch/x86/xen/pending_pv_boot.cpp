// Placeholder: a paravirtualised domain cannot go on past its start of day, since the image has
// no Xen page-table, event-channel or clock code to run on. This says so on the hypervisor
// console and ends the domain as crashed.
#include <asm/xen/hypercall.h>
#include <asm/xen/xen_ops.h>
#include <quorv/bug.h>
#include <quorv/string.h>

extern "C" void xen_pv_continue_start_of_day(void)
{
	static const char msg[] = "xen: no paravirtualised start-up in this image\n";
	HYPERVISOR_console_io(CONSOLEIO_write, sizeof(msg) - 1, msg);
	xen_crash_shutdown(nullptr);
	BUG();
}
