// Byte FIFO over a power-of-two buffer. One reader and one writer need no lock; the locked
// in-line forms take the user's spinlock.
#pragma once

#include <quorv/gfp_flags.h>
#include <quorv/spinlock.h>
#include <quorv/types.h>

extern "C" {
struct kfifo {
	unsigned char *buffer;
	unsigned int size;  // a power of two
	unsigned int in;    // free-running: data is added at in % size
	unsigned int out;   // free-running: data is taken from out % size
	spinlock_t *lock;   // the user's lock for the locked forms
};

// A record over the caller's buffer, or ERR_PTR(-ENOMEM).
kfifo *kfifo_init(unsigned char *buffer, unsigned int size, gfp_t gfp_mask, spinlock_t *lock);
// A record and a buffer of size rounded up to a power of two, or ERR_PTR(-ENOMEM).
kfifo *kfifo_alloc(unsigned int size, gfp_t gfp_mask, spinlock_t *lock);
void kfifo_free(kfifo *fifo);
// Bytes stored / taken: as many of len as fit / are there.
unsigned int __kfifo_put(kfifo *fifo, const unsigned char *buffer, unsigned int len);
unsigned int __kfifo_get(kfifo *fifo, unsigned char *buffer, unsigned int len);
}

inline void __kfifo_reset(kfifo *fifo) { fifo->in = fifo->out = 0; }
inline unsigned int __kfifo_len(const kfifo *fifo) { return fifo->in - fifo->out; }

inline void kfifo_reset(kfifo *fifo)
{
	spin_irqsave_guard guard(fifo->lock);
	__kfifo_reset(fifo);
}

inline unsigned int kfifo_put(kfifo *fifo, const unsigned char *buffer, unsigned int len)
{
	spin_irqsave_guard guard(fifo->lock);
	return __kfifo_put(fifo, buffer, len);
}

inline unsigned int kfifo_get(kfifo *fifo, unsigned char *buffer, unsigned int len)
{
	spin_irqsave_guard guard(fifo->lock);
	return __kfifo_get(fifo, buffer, len);
}

inline unsigned int kfifo_len(kfifo *fifo)
{
	spin_irqsave_guard guard(fifo->lock);
	return __kfifo_len(fifo);
}
