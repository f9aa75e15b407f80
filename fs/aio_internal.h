// What the context and ring code and the request code of asynchronous I/O share.
#pragma once

#include <quorv/aio.h>

// Events per ring page; the header takes the room of the first.
#define AIO_EVENTS_PER_PAGE (PAGE_SIZE / sizeof(io_event))
#define AIO_EVENTS_OFFSET 1

extern "C" {
struct kmem_cache;

extern kmem_cache *kiocb_cachep;
extern workqueue_struct *aio_wq;

kioctx *lookup_ioctx(unsigned long ctx_id);
void put_ioctx(kioctx *ctx);
inline void get_ioctx(kioctx *ctx) { __atomic_add_fetch(&ctx->users.counter, 1, __ATOMIC_SEQ_CST); }

// Under ctx_lock: writes one completion at the ring's tail.
void aio_post_event(kioctx *ctx, kiocb *iocb, long res, long res2);
// Marks the context dead and cancels every request on it.
void aio_cancel_all(kioctx *ctx);
// Runs the queued retries once; true when more were queued meanwhile.
void aio_run_all_iocbs(kioctx *ctx);
}
