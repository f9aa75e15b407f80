// The DMA engine: memory-to-memory DMA controllers register their channels here; clients
// share the public channels through a per-CPU table or take a private one, copy
// asynchronously, and pin a reader's user pages so that a channel can copy into them.
#pragma once

#include <quorv/device.h>
#include <quorv/list.h>
#include <quorv/spinlock_types.h>
#include <quorv/types.h>

struct page;
struct iovec;

enum dma_transaction_type {
	DMA_MEMCPY,
	DMA_XOR,
	DMA_PQ,
	DMA_XOR_VAL,
	DMA_PQ_VAL,
	DMA_MEMSET,
	DMA_INTERRUPT,
	DMA_PRIVATE,
	DMA_ASYNC_TX,
	DMA_SLAVE,
	DMA_TX_TYPE_END,
};

enum dma_ctrl_flags {
	DMA_PREP_INTERRUPT = 0x1,
	DMA_CTRL_ACK = 0x2,
	DMA_COMPL_SKIP_SRC_UNMAP = 0x4,
	DMA_COMPL_SKIP_DEST_UNMAP = 0x8,
	DMA_COMPL_SRC_UNMAP_SINGLE = 0x10,
	DMA_COMPL_DEST_UNMAP_SINGLE = 0x20,
	DMA_PREP_PQ_DISABLE_P = 0x40,
	DMA_PREP_PQ_DISABLE_Q = 0x80,
	DMA_PREP_CONTINUE = 0x100,
	DMA_PREP_FENCE = 0x200,
};

enum dma_status {
	DMA_SUCCESS,
	DMA_IN_PROGRESS,
	DMA_ERROR,
};

typedef s32 dma_cookie_t;

struct dma_cap_mask_t {
	unsigned long bits[1];
};

inline void dma_cap_set(enum dma_transaction_type tx, dma_cap_mask_t *mask) { mask->bits[0] |= 1UL << tx; }
inline void dma_cap_clear(enum dma_transaction_type tx, dma_cap_mask_t *mask) { mask->bits[0] &= ~(1UL << tx); }
inline bool dma_has_cap(enum dma_transaction_type tx, const dma_cap_mask_t &mask) { return mask.bits[0] & (1UL << tx); }
inline void dma_cap_zero(dma_cap_mask_t *mask) { mask->bits[0] = 0; }

struct dma_chan;
struct dma_device;
struct scatterlist;

struct dma_async_tx_descriptor {
	dma_cookie_t cookie;
	unsigned long flags;
	dma_addr_t phys;
	dma_chan *chan;
	dma_cookie_t (*tx_submit)(dma_async_tx_descriptor *tx);
	void (*callback)(void *param);
	void *callback_param;
	dma_async_tx_descriptor *next;
	dma_async_tx_descriptor *parent;
	spinlock_t lock;
};

struct dma_chan_percpu {
	unsigned long memcpy_count;
	unsigned long bytes_transferred;
};

struct dma_chan_dev {
	dma_chan *chan;
	struct device device;
	int dev_id;
	atomic_t *idr_ref;
};

struct dma_chan {
	dma_device *device;
	dma_cookie_t cookie;
	int chan_id;
	dma_chan_dev *dev;
	list_head device_node;
	dma_chan_percpu *local;
	int client_count;
	int table_count;
	void *private_;
};

struct dma_device {
	unsigned int chancnt;
	unsigned int privatecnt;
	list_head channels;
	list_head global_node;
	dma_cap_mask_t cap_mask;
	unsigned short max_xor;
	unsigned short max_pq;
	u8 copy_align, xor_align, pq_align, fill_align;
	int dev_id;
	device *dev;

	int (*device_alloc_chan_resources)(dma_chan *chan);
	void (*device_free_chan_resources)(dma_chan *chan);
	dma_async_tx_descriptor *(*device_prep_dma_memcpy)(dma_chan *chan, dma_addr_t dest, dma_addr_t src,
							    size_t len, unsigned long flags);
	dma_async_tx_descriptor *(*device_prep_dma_xor)(dma_chan *chan, dma_addr_t dest, dma_addr_t *src,
							 unsigned int src_cnt, size_t len, unsigned long flags);
	dma_async_tx_descriptor *(*device_prep_dma_xor_val)(dma_chan *chan, dma_addr_t *src, unsigned int src_cnt,
							     size_t len, u32 *result, unsigned long flags);
	dma_async_tx_descriptor *(*device_prep_dma_pq)(dma_chan *chan, dma_addr_t *dst, dma_addr_t *src,
							unsigned int src_cnt, const unsigned char *scf, size_t len,
							unsigned long flags);
	dma_async_tx_descriptor *(*device_prep_dma_pq_val)(dma_chan *chan, dma_addr_t *pq, dma_addr_t *src,
							    unsigned int src_cnt, const unsigned char *scf, size_t len,
							    u32 *pqres, unsigned long flags);
	dma_async_tx_descriptor *(*device_prep_dma_memset)(dma_chan *chan, dma_addr_t dest, int value, size_t len,
							    unsigned long flags);
	dma_async_tx_descriptor *(*device_prep_dma_interrupt)(dma_chan *chan, unsigned long flags);
	dma_async_tx_descriptor *(*device_prep_slave_sg)(dma_chan *chan, scatterlist *sgl, unsigned int sg_len,
							  int direction, unsigned long flags);
	void (*device_terminate_all)(dma_chan *chan);
	enum dma_status (*device_is_tx_complete)(dma_chan *chan, dma_cookie_t cookie, dma_cookie_t *last,
						  dma_cookie_t *used);
	void (*device_issue_pending)(dma_chan *chan);
};

// Pinned user pages of an I/O vector: one page list per entry, all in one allocation.
struct dma_page_list {
	char *base_address;
	int nr_pages;
	page **pages;
};

struct dma_pinned_list {
	int nr_iovecs;
	dma_page_list page_list[];
};

typedef bool (*dma_filter_fn)(dma_chan *chan, void *filter_param);

// Whether a cookie's copy is done, given the channel's last completed and last used cookies
// (cookies wrap: the window between them is what is still in flight).
inline enum dma_status dma_async_is_complete(dma_cookie_t cookie, dma_cookie_t last_complete,
					     dma_cookie_t last_used)
{
	if (last_complete <= last_used) {
		if (cookie <= last_complete || cookie > last_used)
			return DMA_SUCCESS;
	} else if (cookie <= last_complete && cookie > last_used) {
		return DMA_SUCCESS;
	}
	return DMA_IN_PROGRESS;
}

inline const char *dma_chan_name(dma_chan *chan) { return dev_name(&chan->dev->device); }

extern "C" {
int dma_async_device_register(dma_device *device);
void dma_async_device_unregister(dma_device *device);
void dma_async_tx_descriptor_init(dma_async_tx_descriptor *tx, dma_chan *chan);
void dma_run_dependencies(dma_async_tx_descriptor *tx);

void dmaengine_get(void);
void dmaengine_put(void);
dma_chan *dma_find_channel(enum dma_transaction_type tx_type);
void dma_issue_pending_all(void);
dma_chan *__dma_request_channel(dma_cap_mask_t *mask, dma_filter_fn fn, void *fn_param);
void dma_release_channel(dma_chan *chan);
enum dma_status dma_sync_wait(dma_chan *chan, dma_cookie_t cookie);
enum dma_status dma_wait_for_async_tx(dma_async_tx_descriptor *tx);

dma_cookie_t dma_async_memcpy_buf_to_buf(dma_chan *chan, void *dest, void *src, size_t len);
dma_cookie_t dma_async_memcpy_pg_to_pg(dma_chan *chan, page *dest_pg, unsigned int dest_off, page *src_pg,
				       unsigned int src_off, size_t len);
dma_cookie_t dma_async_memcpy_buf_to_pg(dma_chan *chan, page *pg, unsigned int offset, void *kdata,
					size_t len);

dma_pinned_list *dma_pin_iovec_pages(iovec *iov, size_t len);
void dma_unpin_iovec_pages(dma_pinned_list *pinned_list);
dma_cookie_t dma_memcpy_to_iovec(dma_chan *chan, iovec *iov, dma_pinned_list *pinned_list,
				 unsigned char *kdata, size_t len);
dma_cookie_t dma_memcpy_pg_to_iovec(dma_chan *chan, iovec *iov, dma_pinned_list *pinned_list, page *pg,
				    unsigned int offset, size_t len);

int dma_channel_table_init(void);
int dma_bus_init(void);
}
