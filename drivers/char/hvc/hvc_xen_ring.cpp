// The Xen console page's rings: input for the hvc back end, output shared by it and the early
// console "xenboot" (which runs before any terminal exists).
#include <asm/xen/hypercall.h>
#include <asm/xen/page.h>
#include <quorv/console.h>
#include <quorv/errno.h>
#include <quorv/printk.h>
#include <quorv/string.h>
#include <quorv/xen/events.h>
#include <quorv/xen/hvc_xen.h>
#include <quorv/xen/xen.h>

namespace {

// Indices claiming more than the ring holds come from a daemon that broke the channel. Ours is
// set to match its, so that the ring starts again empty; the message is rate-limited, as the
// console may be printing it through this very ring.
void reset_ring(const char *which, u32 *ours, u32 theirs)
{
	if (printk_ratelimit())
		printk(KERN_ERR "xencons: %s ring indices broken (%u against %u), ring reset\n", which, *ours,
		       theirs);
	__atomic_store_n(ours, theirs, __ATOMIC_RELEASE);
	xencons_notify();
}

int write_some(const char *data, int len)
{
	xencons_interface *intf = xencons();
	u32 cons = __atomic_load_n(&intf->out_cons, __ATOMIC_ACQUIRE);
	if (intf->out_prod - cons > sizeof(intf->out))
		reset_ring("output", &intf->out_prod, cons);
	u32 prod = intf->out_prod;
	int sent = 0;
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
	write_console(0, "(early) ", 8);
	unsigned off = 0;
	while (off < len) {
		const char *nl = (const char *)memchr(string + off, '\n', len - off);
		unsigned linelen = nl ? (unsigned)(nl - (string + off)) : len - off;
		write_console(0, string + off, (int)linelen);
		off += linelen;
		if (nl) {
			write_console(0, "\r\n", 2);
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

int write_console(u32, const char *data, int len)
{
	int rest = len;
	// Everything goes out: while the ring is full the daemon gets the processor.
	while (rest > 0) {
		int sent = write_some(data, rest);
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
	u32 prod = __atomic_load_n(&intf->in_prod, __ATOMIC_ACQUIRE);
	// What a broken ring claims to hold is not read.
	if (prod - intf->in_cons > sizeof(intf->in)) {
		reset_ring("input", &intf->in_cons, prod);
		return 0;
	}
	u32 cons = intf->in_cons;
	int recv = 0;
	while (cons != prod && recv < len)
		buf[recv++] = intf->in[cons++ & (sizeof(intf->in) - 1)];
	__atomic_store_n(&intf->in_cons, cons, __ATOMIC_RELEASE);
	xencons_notify();
	return recv;
}

console xenboot_console = {
	.name = "xenboot",
	.write = xenboot_write_console,
	.flags = CON_REPLAY | CON_EARLY | CON_ANYTIME,
	.index = 0,
};
}
