// Asynchronous I/O: contexts owned by an address space, their completion ring mapped into the
// process, and requests (the synchronous read and write paths build one on the stack too).
#pragma once

#include <quorv/file.h>
#include <quorv/list.h>
#include <quorv/rcupdate.h>
#include <quorv/spinlock.h>
#include <quorv/time.h>
#include <quorv/types.h>
#include <quorv/wait.h>
#include <quorv/workqueue.h>

// Internal results of an asynchronous operation; they never reach user space.
#define EIOCBQUEUED 529
#define EIOCBRETRY 530

#define KIOCB_SYNC_KEY (~0U)
#define KIF_KICKED 1
#define KIF_CANCELLED 2

#define AIO_RING_MAGIC 0xa10a10a1
#define AIO_RING_COMPAT_FEATURES 1
#define AIO_RING_INCOMPAT_FEATURES 0
#define AIO_RING_PAGES 8

// Commands of a user request.
#define IOCB_CMD_PREAD 0
#define IOCB_CMD_PWRITE 1
#define IOCB_CMD_FSYNC 2
#define IOCB_CMD_FDSYNC 3
#define IOCB_CMD_NOOP 6
#define IOCB_CMD_PREADV 7
#define IOCB_CMD_PWRITEV 8
#define IOCB_FLAG_RESFD 1

extern "C" {
struct kioctx;
struct eventfd_ctx;
struct task_struct;
struct mm_struct;
struct page;

// One completion as user space reads it.
struct io_event {
	u64 data;  // the submitter's aio_data
	u64 obj;  // user address of the iocb
	s64 res;
	s64 res2;
};
static_assert(sizeof(io_event) == 32);

// A user request, copied in whole at submission.
struct iocb {
	u64 aio_data;
	u32 aio_key;
	u32 aio_reserved1;
	u16 aio_lio_opcode;
	s16 aio_reqprio;
	u32 aio_fildes;
	u64 aio_buf;
	u64 aio_nbytes;
	s64 aio_offset;
	u64 aio_reserved2;
	u32 aio_flags;
	u32 aio_resfd;
};
static_assert(sizeof(iocb) == 64);

// Header of the ring mapped into the process; the event slots follow it.
struct aio_ring {
	unsigned id;
	unsigned nr;
	unsigned head;
	unsigned tail;
	unsigned magic;
	unsigned compat_features;
	unsigned incompat_features;
	unsigned header_length;
	io_event io_events[0];
};
static_assert(sizeof(aio_ring) == 32);

struct aio_ring_info {
	unsigned long mmap_base;
	unsigned long mmap_size;
	page **ring_pages;
	spinlock_t ring_lock;  // orders consumers moving the head
	long nr_pages;
	unsigned nr, tail;  // the kernel's own copies: user space may write the header's
	page *internal_pages[AIO_RING_PAGES];
};

struct kioctx {
	atomic_t users;
	int dead;
	mm_struct *mm;
	unsigned long user_id;  // the ring's user address
	hlist_node list;  // in the address space's ioctx_list
	wait_queue_head_t wait;
	spinlock_t ctx_lock;  // interrupts off: completions arrive from interrupts
	int reqs_active;  // requests holding a ring slot
	list_head active_reqs;
	list_head run_list;
	unsigned max_reqs;  // what aio_nr holds for this context
	aio_ring_info ring_info;
	delayed_work wq;
	rcu_head rcu_head;
};

struct kiocb {
	list_head ki_run_list;
	unsigned long ki_flags;
	int ki_users;
	unsigned ki_key;
	file *ki_filp;
	kioctx *ki_ctx;
	int (*ki_cancel)(kiocb *, struct io_event *);
	ssize_t (*ki_retry)(kiocb *);
	void (*ki_dtor)(kiocb *);
	union {
		void __user *user;
		task_struct *tsk;
	} ki_obj;
	u64 ki_user_data;
	wait_queue_t ki_wait;
	loff_t ki_pos;
	void *private_;  // `private` is a C++ keyword
	unsigned short ki_opcode;
	size_t ki_nbytes;
	char __user *ki_buf;
	size_t ki_left;
	iovec ki_inline_vec;
	iovec *ki_iovec;
	unsigned long ki_nr_segs;
	unsigned long ki_cur_seg;
	list_head ki_list;
	eventfd_ctx *ki_eventfd;
};

// Waits for a synchronous request the file queued and returns its result.
ssize_t wait_on_sync_kiocb(kiocb *iocb);

// Sum of all live contexts' sizes and its limit.
extern unsigned long aio_nr;
extern unsigned long aio_max_nr;
extern spinlock_t aio_nr_lock;

int aio_complete(kiocb *iocb, long res, long res2);
int aio_put_req(kiocb *iocb);
void kick_iocb(kiocb *iocb);
void aio_kick_handler(work_struct *work);
void wait_for_all_aios(kioctx *ctx);
// Tears down the address space's contexts when its last user goes.
void exit_aio(mm_struct *mm);

long sys_io_setup(unsigned nr_events, unsigned long __user *ctxp);
long sys_io_destroy(unsigned long ctx);
long sys_io_getevents(unsigned long ctx_id, long min_nr, long nr, io_event __user *events,
		      timespec __user *timeout);
long sys_io_submit(unsigned long ctx_id, long nr, iocb __user *__user *iocbpp);
long sys_io_cancel(unsigned long ctx_id, iocb __user *uiocb, io_event __user *result);
}

inline bool is_sync_kiocb(const kiocb *iocb) { return iocb->ki_key == KIOCB_SYNC_KEY; }

inline void init_sync_kiocb(kiocb *x, file *filp, task_struct *tsk)
{
	*x = kiocb{};
	x->ki_users = 1;
	x->ki_key = KIOCB_SYNC_KEY;
	x->ki_filp = filp;
	x->ki_obj.tsk = tsk;
	INIT_LIST_HEAD(&x->ki_run_list);
	INIT_LIST_HEAD(&x->ki_list);
}
