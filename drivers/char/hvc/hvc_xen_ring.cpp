// The Xen console page's rings: input for the hvc back end, output shared by it and the early
// console "xenboot" (which runs before any terminal exists).
#include <asm/xen/hypercall.h>
#include <asm/xen/page.h>
#include <quorv/console.h>
#include <quorv/errno.h>
#include <quorv/string.h>
#include <quorv/xen/events.h>
#include <quorv/xen/hvc_xen.h>
#include <quorv/xen/xen.h>

namespace {

int write_some(const char *data, int len)
{
	xencons_interface *intf = xencons();
	u32 cons = __atomic_load_n(&intf->out_cons, __ATOMIC_ACQUIRE);
	u32 prod = intf->out_prod;
	int sent = 0;
	// A daemon whose index runs ahead of ours has broken the ring: nothing can be placed.
	if (prod - cons > sizeof(intf->out))
		return -EIO;
	while (sent < len && prod - cons < sizeof(intf->out))
		intf->out[prod++ & (sizeof(intf->out) - 1)] = data[sent++];
	__atomic_store_n(&intf->out_prod, prod, __ATOMIC_RELEASE);
	if (sent)
		xencons_notify();
	return sent;
}

// Lines end in CR LF on the early console: it writes before the hvc layer, which adds the CR.
void xenboot_write_console(console *, const char *string, unsigned len)
{
	if (!xen_pv_domain())
		return;
	// The hypervisor's own console is what the control domain shows.
	(void)HYPERVISOR_console_io(CONSOLEIO_write, (int)len, string);
	xencons_write(0, "(early) ", 8);
	unsigned off = 0;
	while (off < len) {
		const char *nl = (const char *)memchr(string + off, '\n', len - off);
		unsigned linelen = nl ? (unsigned)(nl - (string + off)) : len - off;
		xencons_write(0, string + off, (int)linelen);
		off += linelen;
		if (nl) {
			xencons_write(0, "\r\n", 2);
			off++;
		}
	}
}

}  // namespace

extern "C" {

xencons_interface *xencons(void)
{
	unsigned long mfn = xen_start_info->console.mfn;
	return (xencons_interface *)__va(mfn_to_pfn(mfn) << PAGE_SHIFT);
}

void xencons_notify(void) { notify_remote_via_evtchn((int)xen_start_info->console.evtchn); }

int xencons_write(u32, const char *data, int len)
{
	int rest = len;
	// Everything goes out: while the ring is full the daemon gets the processor.
	while (rest > 0) {
		int sent = write_some(data, rest);
		if (sent < 0)
			break;  // dropped: waiting would never end
		data += sent;
		rest -= sent;
		if (rest > 0)
			HYPERVISOR_sched_op(SCHEDOP_yield, nullptr);
	}
	return len;
}

int read_console(u32, char *buf, int len)
{
	xencons_interface *intf = xencons();
	u32 cons = intf->in_cons;
	u32 prod = __atomic_load_n(&intf->in_prod, __ATOMIC_ACQUIRE);
	int recv = 0;
	// A daemon that runs ahead of the ring gives nothing.
	if (prod - cons > sizeof(intf->in))
		return 0;
	while (cons != prod && recv < len)
		buf[recv++] = intf->in[cons++ & (sizeof(intf->in) - 1)];
	__atomic_store_n(&intf->in_cons, cons, __ATOMIC_RELEASE);
	xencons_notify();
	return recv;
}

console xenboot_console = {
	.name = "xenboot",
	.write = xenboot_write_console,
	.flags = CON_PRINTBUFFER | CON_BOOT | CON_ANYTIME,
	.index = 0,
};
}
