// A software memcpy DMA device: two channels whose descriptors copy with the CPU when
// submitted. At load it joins the public pool, copies a buffer through the current CPU's
// channel and checks the result; it leaves the pool when unloaded.
#include <quorv/dmaengine.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/highmem.h>
#include <quorv/mm.h>
#include <quorv/module.h>
#include <quorv/platform_device.h>
#include <quorv/printk.h>
#include <quorv/slab.h>
#include <quorv/spinlock.h>
#include <quorv/string.h>

namespace {

// Init fills soft_dev and its channels, registers them, takes a client reference on the pool and
// runs self_test, whose one transfer comes back in through soft_prep_memcpy and soft_submit.
// Preparing reserves a slot in the channel's ring; submitting does the whole copy before it hands
// out a cookie. An issued cookie therefore means finished work, which is why the issue hook is
// empty and the completion hook reports success without looking. Each channel's lock guards its
// ring position and cookie count, not the copying.
constexpr int nr_channels = 2;
constexpr int nr_descriptors = 16;

struct soft_chan {
	dma_chan chan;
	// Slot i of desc, dest, src and len together describe one transfer, so the four arrays must
	// keep the same size.
	dma_async_tx_descriptor desc[nr_descriptors];
	dma_addr_t dest[nr_descriptors], src[nr_descriptors];
	size_t len[nr_descriptors];
	int next;
	spinlock_t lock;
};

platform_device *pdev;
u64 dma_mask = 0xffffffffULL;  // the controller reaches the low 4 GiB
dma_device soft_dev;
soft_chan chans[nr_channels];
bool in_pool;

// Copies len bytes between bus addresses (physical here), a page at a time on each side.
void copy_phys(dma_addr_t dest, dma_addr_t src, size_t len)
{
	while (len) {
		size_t dest_off = dest & ~PAGE_MASK, src_off = src & ~PAGE_MASK;
		size_t chunk = len;
		// Neither side may run past its mapped page. With 4 KiB pages, offsets 0xf00 and 0x200 and
		// 0x400 bytes to go, the first chunk is 0x100; the second, from offsets 0 and 0x300, is
		// the remaining 0x300.
		if (chunk > PAGE_SIZE - dest_off)
			chunk = PAGE_SIZE - dest_off;
		if (chunk > PAGE_SIZE - src_off)
			chunk = PAGE_SIZE - src_off;
		// Both pages are mapped at once, so each needs its own slot; they are released in reverse
		// order.
		char *d = (char *)kmap_atomic(pfn_to_page((unsigned long)(dest >> PAGE_SHIFT)), KM_USER0);
		char *s = (char *)kmap_atomic(pfn_to_page((unsigned long)(src >> PAGE_SHIFT)), KM_USER1);
		memcpy(d + dest_off, s + src_off, chunk);
		kunmap_atomic(s, KM_USER1);
		kunmap_atomic(d, KM_USER0);
		dest += chunk;
		src += chunk;
		len -= chunk;
	}
}

soft_chan *to_soft(dma_chan *chan) { return container_of(chan, soft_chan, chan); }

dma_cookie_t soft_submit(dma_async_tx_descriptor *tx)
{
	soft_chan *sc = to_soft(tx->chan);
	// The descriptor's place in desc gives the index of its addresses and length.
	int i = (int)(tx - sc->desc);
	copy_phys(sc->dest[i], sc->src[i], sc->len[i]);
	unsigned long flags;
	spin_lock_irqsave(&sc->lock, flags);
	dma_cookie_t cookie = ++sc->chan.cookie;
	// Cookies stay positive, because dmaengine callers read a negative one as an error; the count
	// restarts at 1.
	if (cookie < 0)
		cookie = sc->chan.cookie = 1;
	tx->cookie = cookie;
	spin_unlock_irqrestore(&sc->lock, flags);
	return cookie;
}

dma_async_tx_descriptor *soft_prep_memcpy(dma_chan *chan, dma_addr_t dest, dma_addr_t src, size_t len,
					   unsigned long flags)
{
	soft_chan *sc = to_soft(chan);
	unsigned long irqflags;
	spin_lock_irqsave(&sc->lock, irqflags);
	int i = sc->next;
	// Slot 15 is followed by slot 0, so a descriptor must be submitted before the sixteenth later
	// prepare on its channel reuses it.
	sc->next = (sc->next + 1) % nr_descriptors;
	spin_unlock_irqrestore(&sc->lock, irqflags);
	dma_async_tx_descriptor *tx = &sc->desc[i];
	dma_async_tx_descriptor_init(tx, chan);
	tx->flags = flags;
	tx->tx_submit = soft_submit;
	sc->dest[i] = dest;
	sc->src[i] = src;
	sc->len[i] = len;
	return tx;
}

int soft_alloc(dma_chan *) { return nr_descriptors; }
void soft_free(dma_chan *) {}
void soft_issue(dma_chan *) {}
enum dma_status soft_complete(dma_chan *chan, dma_cookie_t cookie, dma_cookie_t *last, dma_cookie_t *used)
{
	if (last)
		*last = chan->cookie;
	if (used)
		*used = chan->cookie;
	return DMA_SUCCESS;
}

void self_test()
{
	dma_chan *chan = dma_find_channel(DMA_MEMCPY);
	char *src = (char *)kmalloc(3000, GFP_KERNEL), *dst = (char *)kzalloc(3000, GFP_KERNEL);
	if (chan && src && dst) {
		for (int i = 0; i < 3000; i++)
			src[i] = (char)(i * 7);
		dma_cookie_t cookie = dma_async_memcpy_buf_to_buf(chan, dst, src, 3000);
		enum dma_status status = dma_sync_wait(chan, cookie);
		printk(KERN_INFO "dmatest: copied 3000 bytes through %s: %s\n", dma_chan_name(chan),
		       status == DMA_SUCCESS && !memcmp(src, dst, 3000) ? "match" : "MISMATCH");
	} else {
		printk(KERN_INFO "dmatest: no channel\n");
	}
	// kfree accepts null, so this also serves when either allocation failed.
	kfree(src);
	kfree(dst);
}

int dmatest_init()
{
	pdev = platform_device_register_simple("dmatest", -1, nullptr, 0);
	if (IS_ERR(pdev))
		return (int)PTR_ERR(pdev);
	// The device keeps a pointer to the mask, so the mask must outlive it.
	pdev->dev.dma_mask = &dma_mask;
	pdev->dev.coherent_dma_mask = dma_mask;
	INIT_LIST_HEAD(&soft_dev.channels);
	for (soft_chan &sc : chans) {
		spin_lock_init(&sc.lock);
		sc.chan.device = &soft_dev;
		list_add_tail(&sc.chan.device_node, &soft_dev.channels);
	}
	dma_cap_set(DMA_MEMCPY, &soft_dev.cap_mask);
	soft_dev.dev = &pdev->dev;
	soft_dev.device_alloc_chan_resources = soft_alloc;
	soft_dev.device_free_chan_resources = soft_free;
	soft_dev.device_prep_dma_memcpy = soft_prep_memcpy;
	soft_dev.device_is_tx_complete = soft_complete;
	soft_dev.device_issue_pending = soft_issue;
	int err = dma_async_device_register(&soft_dev);
	if (err) {
		platform_device_unregister(pdev);
		return err;
	}
	// self_test looks its channel up in the pool, so the reference is taken after registering and
	// before the test.
	dmaengine_get();
	in_pool = true;
	self_test();
	return 0;
}

void dmatest_exit()
{
	if (in_pool)
		dmaengine_put();
	dma_async_device_unregister(&soft_dev);
	platform_device_unregister(pdev);
}

}  // namespace

module_init(dmatest_init);
module_exit(dmatest_exit);
MODULE_LICENSE("GPL");
