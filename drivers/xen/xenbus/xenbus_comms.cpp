// The store's shared ring: requests and replies cross two 1024-byte rings with free-running
// indexes, each side advancing only its own, and the event channel says when either moved.
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/interrupt.h>
#include <quorv/kernel.h>
#include <quorv/kthread.h>
#include <quorv/printk.h>
#include <quorv/string.h>
#include <quorv/wait.h>
#include <quorv/workqueue.h>
#include <quorv/xen/events.h>
#include <quorv/xen/xenbus.h>

extern "C" {
// Carries a byte stream between the kernel and the store daemon. xb_write and xb_read copy in as
// many pieces as the ring allows and sleep on one wait queue, which the event-channel interrupt
// wakes. xb_init_comms needs the interface pointer and event channel set first, and must run
// before either side can be woken. The copy functions take no lock, so callers must keep two
// writers, or two readers, apart.
int xen_store_evtchn;
EXPORT_SYMBOL(xen_store_evtchn);
unsigned long xen_store_mfn;
xenstore_domain_interface *xen_store_interface;
int xenstored_ready;
}

namespace {

int xenbus_irq;
// Interrupt 0 is a valid binding too: whether the channel is bound is kept apart.
bool xenbus_irq_bound;
// Writers waiting for room and readers waiting for data share this queue, and each checks its own
// condition again after a wake-up.
DECLARE_WAIT_QUEUE_HEAD(xb_waitq);
work_struct probe_work = {0, LIST_HEAD_INIT(probe_work.entry), xenbus_probe};

irqreturn_t wake_waiting(int, void *)
{
	// The first word from the store daemon: the devices can be probed now.
	if (unlikely(xenstored_ready == 0)) {
		xenstored_ready = 1;
		schedule_work(&probe_work);
	}
	wake_up(&xb_waitq);
	return IRQ_HANDLED;
}

// Unsigned subtraction stays right when the indexes wrap: prod 5 and cons 0xfffffffb are 10 apart.
bool check_indexes(u32 cons, u32 prod) { return prod - cons <= XENSTORE_RING_SIZE; }

// The mask needs a power-of-two ring size. With 1024 bytes, index 1030 is offset 6.
u32 ring_index(u32 idx) { return idx & (XENSTORE_RING_SIZE - 1); }

void notify_store(void) { notify_remote_via_irq(xenbus_irq); }

u32 load_acquire(const u32 *p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }

}  // namespace

extern "C" {

int xb_write(const void *data, unsigned int len)
{
	xenstore_domain_interface *intf = xen_store_interface;
	const char *src = (const char *)data;

	while (len != 0) {
		u32 cons, prod;
		int rc = wait_event_interruptible(xb_waitq, (load_acquire(&intf->req_prod) -
							     load_acquire(&intf->req_cons)) != XENSTORE_RING_SIZE);
		if (rc < 0)
			return rc;
		cons = load_acquire(&intf->req_cons);
		prod = intf->req_prod;
		if (!check_indexes(cons, prod)) {
			intf->req_cons = intf->req_prod = 0;
			return -EIO;
		}
		// A piece ends at the end of the buffer or when the ring is full. With prod 1000 and cons
		// 900 there are 924 bytes free but 24 before the end, so 24 go first and the next pass
		// starts at offset 0.
		u32 avail = min(XENSTORE_RING_SIZE - ring_index(prod), XENSTORE_RING_SIZE - (prod - cons));
		if (avail == 0)
			continue;
		avail = min(avail, len);
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		memcpy(intf->req + ring_index(prod), src, avail);
		src += avail;
		len -= avail;
		// The release store makes the bytes visible before the index that announces them.
		__atomic_store_n(&intf->req_prod, prod + avail, __ATOMIC_RELEASE);
		notify_store();
	}
	return 0;
}

int xb_data_to_read(void)
{
	xenstore_domain_interface *intf = xen_store_interface;
	return load_acquire(&intf->rsp_cons) != load_acquire(&intf->rsp_prod);
}

int xb_wait_for_data_to_read(void) { return wait_event_interruptible(xb_waitq, xb_data_to_read()); }

// The stop check lets a kernel thread waiting here end although no data comes.
int xb_wait_for_data_or_stop(void)
{
	return wait_event_interruptible(xb_waitq, xb_data_to_read() || kthread_should_stop());
}

int xb_read(void *data, unsigned int len)
{
	xenstore_domain_interface *intf = xen_store_interface;
	char *dst = (char *)data;

	while (len != 0) {
		int rc = xb_wait_for_data_to_read();
		if (rc < 0)
			return rc;
		u32 cons = intf->rsp_cons;
		u32 prod = load_acquire(&intf->rsp_prod);
		if (!check_indexes(cons, prod)) {
			intf->rsp_cons = intf->rsp_prod = 0;
			return -EIO;
		}
		// With cons 1020 and prod 1030, the first pass takes 4 bytes and the second takes 6 from
		// offset 0.
		u32 avail = min(XENSTORE_RING_SIZE - ring_index(cons), prod - cons);
		if (avail == 0)
			continue;
		avail = min(avail, len);
		__atomic_thread_fence(__ATOMIC_ACQUIRE);
		memcpy(dst, intf->rsp + ring_index(cons), avail);
		dst += avail;
		len -= avail;
		__atomic_thread_fence(__ATOMIC_SEQ_CST);
		// The index moves after the copy, because it gives the daemon leave to overwrite those
		// bytes.
		__atomic_store_n(&intf->rsp_cons, cons + avail, __ATOMIC_RELEASE);
		notify_store();
	}
	return 0;
}

int xb_init_comms(void)
{
	xenstore_domain_interface *intf = xen_store_interface;

	if (intf->req_prod != intf->req_cons)
		printk(KERN_ERR "XENBUS request ring is not quiescent (%08x:%08x)!\n", intf->req_cons,
		       intf->req_prod);
	if (intf->rsp_prod != intf->rsp_cons) {
		printk(KERN_WARNING "XENBUS response ring is not quiescent (%08x:%08x): fixing up\n",
		       intf->rsp_cons, intf->rsp_prod);
		// Unread bytes of old replies are dropped, so that reading starts at a fresh message.
		intf->rsp_cons = intf->rsp_prod;
	}
	if (xenbus_irq_bound) {
		// A later call keeps the interrupt and its handler and just moves them to the current
		// event channel.
		rebind_evtchn_irq(xen_store_evtchn, xenbus_irq);
		return 0;
	}
	int err = bind_evtchn_to_irqhandler((unsigned int)xen_store_evtchn, wake_waiting, 0, "xenbus", &xb_waitq);
	if (err < 0) {
		printk(KERN_ERR "XENBUS request irq failed %i\n", err);
		return err;
	}
	xenbus_irq = err;
	xenbus_irq_bound = true;
	return 0;
}
}
