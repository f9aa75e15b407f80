// The virtio console as an hvc back end: terminal 0 over two virtqueues, "input" with one
// 4096-byte buffer the host fills and "output" with one chain at a time from a page of the
// driver's; the console's size from the configuration when the host reports it.
#include <asm/delay.h>
#include <asm/page_types.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/export.h>
#include <quorv/hvc_console.h>
#include <quorv/init.h>
#include <quorv/kernel.h>
#include <quorv/printk.h>
#include <quorv/scatterlist.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>
#include <quorv/virtio.h>
#include <quorv/virtio_config.h>
#include <quorv/virtio_console.h>

#define VIRTIO_ID_CONSOLE 3
// The host reports the console's columns and rows.
#define VIRTIO_CONSOLE_F_SIZE 0
#define INBUF_SIZE 4096

namespace {

virtqueue *in_vq, *out_vq;
virtio_device *vdev;
char *inbuf;
// What the host wrote into inbuf and has not been read yet.
unsigned int in_len;
char *in;
hvc_struct *hvc;
hv_ops virtio_cons;
// The console prints from any CPU beside the terminal's own writes: one output chain at a time.
DEFINE_SPINLOCK(out_lock);
// The bytes of the output chain, the driver's own: a host that takes the chain late still reads
// what was written. A chain is at most the terminal's buffer.
char outbuf[PAGE_SIZE];
// Whether the host holds the last chain still.
bool out_busy;
// How long a write waits for the host to give its chain back, as the serial console waits for
// its transmitter: 10000 polls 1 us apart.
constexpr unsigned int OUT_WAIT_POLLS = 10000;

// Hands inbuf back to the host; -EIO when the queue will not take it.
int add_inbuf(void)
{
	scatterlist sg[1];
	sg_init_one(sg, inbuf, INBUF_SIZE);
	if (in_vq->vq_ops->add_buf(in_vq, sg, 0, 1, inbuf) < 0)
		return -EIO;
	in_vq->vq_ops->kick(in_vq);
	return 0;
}

// Whether the output chain is back from the host (or none is out). Caller holds out_lock.
bool out_chain_back(void)
{
	unsigned int len;
	if (out_busy && out_vq->vq_ops->get_buf(out_vq, &len))
		out_busy = false;
	return !out_busy;
}

// A host that stops reading costs one bounded wait: while it holds the chain, nothing is taken
// (the terminal keeps its output for later, the console drops its line).
int put_chars(u32, const char *buf, int count)
{
	if (count <= 0)
		return count;
	spin_irqsave_guard guard(&out_lock);
	if (!out_vq)
		return count;
	if (!out_chain_back())
		return 0;
	count = min(count, (int)sizeof(outbuf));
	memcpy(outbuf, buf, (size_t)count);
	scatterlist sg[1];
	sg_init_one(sg, outbuf, (unsigned int)count);
	if (out_vq->vq_ops->add_buf(out_vq, sg, 1, 0, out_vq) < 0)
		return count;
	out_busy = true;
	out_vq->vq_ops->kick(out_vq);
	for (unsigned int polls = OUT_WAIT_POLLS; polls && !out_chain_back(); polls--)
		udelay(1);
	return count;
}

// A console print racing the removal sees no queue rather than a freed one; the device's
// reset took back any chain it held.
void out_queue_gone(void)
{
	spin_irqsave_guard guard(&out_lock);
	out_vq = nullptr;
	out_busy = false;
}

int get_chars(u32, char *buf, int count)
{
	if (!in_len) {
		in = static_cast<char *>(in_vq->vq_ops->get_buf(in_vq, &in_len));
		if (!in)
			return 0;
	}
	unsigned int n = in_len < (unsigned int)count ? in_len : (unsigned int)count;
	memcpy(buf, in, n);
	in += n;
	in_len -= n;
	// Used up: give the buffer back for more. A queue that will not take it back leaves the
	// console without input: the line hangs up instead of the machine stopping.
	if (!in_len && add_inbuf()) {
		printk(KERN_ERR "virtio_console: the input buffer could not be posted again\n");
		return -EPIPE;
	}
	return (int)n;
}

void virtcons_apply_config(virtio_device *dev)
{
	if (!virtio_has_feature(dev, VIRTIO_CONSOLE_F_SIZE))
		return;
	winsize ws{};
	dev->config->get(dev, 0, &ws.ws_col, sizeof(u16));
	dev->config->get(dev, 2, &ws.ws_row, sizeof(u16));
	unsigned long flags;
	spin_lock_irqsave(&hvc->lock, flags);
	__hvc_resize(hvc, ws);
	spin_unlock_irqrestore(&hvc->lock, flags);
}

int notifier_add_vio(hvc_struct *hp, int)
{
	hp->irq_requested = 1;
	virtcons_apply_config(vdev);
	return 0;
}

void notifier_del_vio(hvc_struct *hp, int) { hp->irq_requested = 0; }

void hvc_handle_input(virtqueue *)
{
	if (hvc && hvc_poll(hvc))
		hvc_kick();
}

int virtcons_probe(virtio_device *dev)
{
	vdev = dev;
	inbuf = static_cast<char *>(kmalloc(INBUF_SIZE, GFP_KERNEL));
	if (!inbuf)
		return -ENOMEM;
	virtqueue *vqs[2];
	vq_callback_t *callbacks[] = {hvc_handle_input, nullptr};
	const char *names[] = {"input", "output"};
	int err = dev->config->find_vqs(dev, 2, vqs, callbacks, names);
	if (err)
		goto free;
	in_vq = vqs[0];
	out_vq = vqs[1];
	virtio_cons.get_chars = get_chars;
	virtio_cons.put_chars = put_chars;
	virtio_cons.notifier_add = notifier_add_vio;
	virtio_cons.notifier_del = notifier_del_vio;
	virtio_cons.notifier_hangup = notifier_del_vio;
	// The console slot goes with the terminal, so that "console=hvc0" prints (the log so far
	// first) once the device is here, and a terminal made again after an unbind takes the
	// same line. A slot taken already leaves the terminal a line of its own.
	hvc_instantiate(0, 0, &virtio_cons);
	hvc = hvc_alloc(0, 0, &virtio_cons, PAGE_SIZE);
	if (IS_ERR(hvc)) {
		err = (int)PTR_ERR(hvc);
		hvc = nullptr;
		goto free_vqs;
	}
	in_len = 0;
	err = add_inbuf();
	if (err)
		goto free_hvc;
	return 0;

free_hvc:
	hvc_remove(hvc);
	hvc = nullptr;
free_vqs:
	out_queue_gone();
	dev->config->del_vqs(dev);
	in_vq = nullptr;
free:
	kfree(inbuf);
	inbuf = nullptr;
	return err;
}

// The console goes with the device: the line is removed, the device reset before its queues
// and the buffer go.
void virtcons_remove(virtio_device *dev)
{
	hvc_struct *hp = hvc;
	hvc = nullptr;
	if (hp)
		hvc_remove(hp);
	dev->config->reset(dev);
	out_queue_gone();
	dev->config->del_vqs(dev);
	in_vq = nullptr;
	in_len = 0;
	kfree(inbuf);
	inbuf = nullptr;
}

void virtcons_config_changed(virtio_device *dev)
{
	if (hvc)
		virtcons_apply_config(dev);
}

const virtio_device_id id_table[] = {
	{VIRTIO_ID_CONSOLE, VIRTIO_DEV_ANY_ID},
	{0, 0},
};

const unsigned int features[] = {VIRTIO_CONSOLE_F_SIZE};

virtio_driver virtio_console = {
	.driver = {.name = "virtio_console"},
	.id_table = id_table,
	.feature_table = features,
	.feature_table_size = 1,
	.probe = virtcons_probe,
	.remove = virtcons_remove,
	.config_changed = virtcons_config_changed,
};

}  // namespace

extern "C" {

int virtio_cons_early_init(int (*put)(u32, const char *, int))
{
	virtio_cons.put_chars = put;
	return hvc_instantiate(0, 0, &virtio_cons);
}
EXPORT_SYMBOL(virtio_cons_early_init);

int virtio_cons_init(void) { return register_virtio_driver(&virtio_console); }
device_initcall(virtio_cons_init);

}  // extern "C"
