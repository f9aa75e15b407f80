// The Xen paravirtual console as an hvc back end: terminal "Xen" over the shared console page's
// two rings and its event channel.
#include <asm/xen/hypercall.h>
#include <asm/xen/page.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/hvc_console.h>
#include <quorv/bug.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/string.h>
#include <quorv/xen/events.h>
#include <quorv/xen/hvc_xen.h>
#include <quorv/xen/xen.h>

#define XEN_HVC_VTERMNO 0x58656e  // "Xen"
#define XEN_HVC_OUTBUF 256

namespace {

hvc_struct *hvc;
int xencons_irq;

const hv_ops hvc_xen_ops = {
	.get_chars = read_console,
	.put_chars = write_console,
	.notifier_add = notifier_add_irq,
	.notifier_del = notifier_del_irq,
	.notifier_hangup = notifier_hangup_irq,
};

}  // namespace

extern "C" {

int xen_cons_init(void)
{
	if (!xen_pv_domain())
		return 0;
	hvc_instantiate(XEN_HVC_VTERMNO, 0, &hvc_xen_ops);
	return 0;
}

int xen_init(void)
{
	if (!xen_pv_domain() || !xen_start_info->console.evtchn)
		return -ENODEV;
	int irq = bind_evtchn_to_irq(xen_start_info->console.evtchn);
	xencons_irq = irq < 0 ? 0 : irq;  // no interrupt: the console is polled
	hvc_struct *hp = hvc_alloc(XEN_HVC_VTERMNO, xencons_irq, &hvc_xen_ops, XEN_HVC_OUTBUF);
	if (IS_ERR(hp))
		return (int)PTR_ERR(hp);
	hvc = hp;
	return 0;
}

void xen_fini(void)
{
	if (hvc)
		hvc_remove(hvc);
	hvc = nullptr;
}

void xen_console_resume(void)
{
	if (xen_start_info->console.evtchn && xencons_irq)
		rebind_evtchn_irq((int)xen_start_info->console.evtchn, xencons_irq);
}
}

console_initcall(xen_cons_init);
device_initcall(xen_init);
