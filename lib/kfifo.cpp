// Single-reader single-writer byte FIFO. `in` and `out` run freely and wrap; their difference
// is the fill level, and the power-of-two size turns positions into offsets with a mask.
#include <quorv/bug.h>
#include <quorv/err.h>
#include <quorv/errno.h>
#include <quorv/kernel.h>
#include <quorv/kfifo.h>
#include <quorv/slab.h>
#include <quorv/string.h>

namespace {

bool fifo_size_is_pow2(unsigned int n) { return n && !(n & (n - 1)); }

unsigned int fifo_size_roundup(unsigned int n)
{
	unsigned int p = 1;
	while (p < n)
		p <<= 1;
	return p;
}

// The writer publishes data before `in`; the reader is done with data before `out`.
inline void fifo_mb() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }
inline void fifo_wmb() { __atomic_thread_fence(__ATOMIC_RELEASE); }
inline void fifo_rmb() { __atomic_thread_fence(__ATOMIC_ACQUIRE); }

} // namespace

extern "C" {

kfifo *kfifo_init(unsigned char *buffer, unsigned int size, gfp_t gfp_mask, spinlock_t *lock)
{
	BUG_ON(!fifo_size_is_pow2(size));
	auto *fifo = (kfifo *)kmalloc(sizeof(kfifo), gfp_mask);
	if (!fifo)
		return ERR_PTR(-ENOMEM);
	fifo->buffer = buffer;
	fifo->size = size;
	fifo->in = fifo->out = 0;
	fifo->lock = lock;
	return fifo;
}

kfifo *kfifo_alloc(unsigned int size, gfp_t gfp_mask, spinlock_t *lock)
{
	if (!fifo_size_is_pow2(size)) {
		BUG_ON(size > 0x80000000u);
		size = fifo_size_roundup(size);
	}
	auto *buffer = (unsigned char *)kmalloc(size, gfp_mask);
	if (!buffer)
		return ERR_PTR(-ENOMEM);
	kfifo *fifo = kfifo_init(buffer, size, gfp_mask, lock);
	if (IS_ERR(fifo))
		kfree(buffer);
	return fifo;
}

void kfifo_free(kfifo *fifo)
{
	kfree(fifo->buffer);
	kfree(fifo);
}

unsigned int __kfifo_put(kfifo *fifo, const unsigned char *buffer, unsigned int len)
{
	len = min(len, fifo->size - fifo->in + fifo->out);
	// The reader's `out` must be seen before the space it freed is overwritten.
	fifo_mb();
	unsigned int at = fifo->in & (fifo->size - 1);
	unsigned int first = min(len, fifo->size - at);
	memcpy(fifo->buffer + at, buffer, first);
	memcpy(fifo->buffer, buffer + first, len - first);
	fifo_wmb();
	fifo->in += len;
	return len;
}

unsigned int __kfifo_get(kfifo *fifo, unsigned char *buffer, unsigned int len)
{
	len = min(len, fifo->in - fifo->out);
	fifo_rmb();
	unsigned int at = fifo->out & (fifo->size - 1);
	unsigned int first = min(len, fifo->size - at);
	memcpy(buffer, fifo->buffer + at, first);
	memcpy(buffer + first, fifo->buffer, len - first);
	// The data must be read out before the writer may reuse the space.
	fifo_mb();
	fifo->out += len;
	return len;
}
}
