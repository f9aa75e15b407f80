// The local APIC of a Xen guest: there is none. Reads give 0; a write is a kernel fault
// reported and dropped; waiting for the interrupt-command register never waits.
#include <asm/apic.h>
#include <asm/xen/xen_ops.h>
#include <quorv/bug.h>

namespace {

u32 xen_apic_read(u32) { return 0; }
void xen_apic_write(u32, u32) { WARN_ON(1); }
u64 xen_apic_icr_read(void) { return 0; }
void xen_apic_icr_write(u32, u32) { WARN_ON(1); }
void xen_apic_wait_icr_idle(void) {}
u32 xen_safe_apic_wait_icr_idle(void) { return 0; }

}  // namespace

extern "C" void xen_init_apic(void)
{
	apic->read = xen_apic_read;
	apic->write = xen_apic_write;
	apic->icr_read = xen_apic_icr_read;
	apic->icr_write = xen_apic_icr_write;
	apic->wait_icr_idle = xen_apic_wait_icr_idle;
	apic->safe_wait_icr_idle = xen_safe_apic_wait_icr_idle;
}
