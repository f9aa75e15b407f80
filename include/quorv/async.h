// Asynchronous function calls: run beside the caller, ordered by a 64-bit cookie that callers
// synchronise on.
#pragma once

#include <quorv/list.h>
#include <quorv/spinlock.h>
#include <quorv/types.h>
#include <quorv/wait.h>

extern "C" {
typedef u64 async_cookie_t;
typedef void(async_func_ptr)(void *data, async_cookie_t cookie);

struct async_entry {
	list_head list;       // on async_pending, then on its domain's running list
	async_cookie_t cookie;
	async_func_ptr *func;
	void *data;
	list_head *running;   // the domain: its list of entries in progress
};

// Workers at most, and calls outstanding at most before new ones run in the caller.
#define ASYNC_MAX_THREADS 256
#define ASYNC_MAX_WORK 32768

// The pool's state. async_enabled stays 0 until the manager thread runs.
extern async_cookie_t next_cookie;
extern list_head async_pending;
extern list_head async_running;
extern spinlock_t async_lock;
extern wait_queue_head_t async_new;
extern wait_queue_head_t async_done;
extern int entry_count;
extern int thread_count;
extern int async_enabled;

async_cookie_t async_schedule(async_func_ptr *ptr, void *data);
async_cookie_t async_schedule_domain(async_func_ptr *ptr, void *data, list_head *list);
// Returns when nothing is pending or running in any domain.
void async_synchronize_full(void);
void async_synchronize_full_domain(list_head *list);
// Returns when every call of the domain with a lower cookie has finished.
void async_synchronize_cookie(async_cookie_t cookie);
void async_synchronize_cookie_domain(async_cookie_t cookie, list_head *list);
// Starts the manager thread "async/mgr" (a core-level initcall).
int async_init(void);
}
