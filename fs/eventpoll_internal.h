// The records of event polling, shared by the set code and the release path the file layer
// reaches (kept apart so that every file's last put does not pull in the calls).
#pragma once

#include <quorv/eventpoll.h>
#include <quorv/list.h>
#include <quorv/mutex.h>
#include <quorv/rbtree.h>
#include <quorv/spinlock.h>
#include <quorv/wait.h>

// The overflow chain's "no transfer in progress" and an item's "not on the chain".
#define EP_UNACTIVE_PTR ((epitem *)-1L)

extern "C" {
struct kmem_cache;
struct user_struct;

struct epoll_filefd {
	file *file;
	int fd;
};

struct eventpoll {
	spinlock_t lock;  // ready list, overflow chain and the wait queues
	mutex mtx;        // control operations and event transfer
	wait_queue_head_t wq;         // tasks in epoll_wait
	wait_queue_head_t poll_wait;  // pollers of the epoll file itself
	list_head rdllist;
	rb_root rbr;
	epitem *ovflist;
	struct user_struct *user;
};

struct epitem {
	rb_node rbn;
	list_head rdllink;  // points to itself when not ready
	epitem *next;       // overflow chain
	epoll_filefd ffd;
	int nwait;  // wait queues hooked; -1 after a failed hook
	list_head pwqlist;
	eventpoll *ep;
	list_head fllink;  // in the watched file's f_ep_links
	epoll_event event;
};

struct eppoll_entry {
	list_head llink;
	epitem *base;
	wait_queue_t wait;
	wait_queue_head_t *whead;
};

extern kmem_cache *epi_cache;
extern kmem_cache *pwq_cache;
// Held by the release paths only.
extern mutex epmutex;

// Unhooks every wait entry of the item.
void ep_unregister_pollwait(eventpoll *ep, epitem *epi);
// Removes the item from its set and frees it; the caller holds the set's mutex.
int ep_remove(eventpoll *ep, epitem *epi);
}

inline bool ep_is_linked(const list_head *p) { return !list_empty(p); }
