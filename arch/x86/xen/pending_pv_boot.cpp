// Placeholder: a paravirtualised domain cannot go on past its start of day, since the image has
// no Xen page-table, event-channel or clock code to run on. This says so on the hypervisor
// console and ends the domain as crashed.
#include <asm/xen/xen_ops.h>
#include <quorv/bug.h>
#include <quorv/xen/hvc_xen.h>

extern "C" void xen_pv_continue_start_of_day(void)
{
	xen_raw_console_write("xen: no paravirtualised start-up in this image\n");
	xen_crash_shutdown(nullptr);
	BUG();
}
