// Asynchronous I/O requests, as far as the synchronous read and write paths build them on the
// stack and hand them to a file's asynchronous operations.
#pragma once

#include <quorv/file.h>
#include <quorv/list.h>
#include <quorv/wait.h>

// Internal results of an asynchronous operation; they never reach user space.
#define EIOCBQUEUED 529
#define EIOCBRETRY 530

#define KIOCB_SYNC_KEY (~0U)
#define KIF_KICKED 1
#define KIF_CANCELLED 2

extern "C" {
struct kioctx;
struct eventfd_ctx;
struct task_struct;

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
