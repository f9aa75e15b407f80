// Event polling: sets of watched files per epoll descriptor with a list of the ready ones, the
// hook the file layer calls when a watched file goes, and the user record of one event.
#pragma once

#include <quorv/compiler.h>
#include <quorv/fs_file.h>
#include <quorv/list.h>
#include <quorv/types.h>
#include <stddef.h>

#define EPOLL_CLOEXEC 0x80000

#define EPOLL_CTL_ADD 1
#define EPOLL_CTL_DEL 2
#define EPOLL_CTL_MOD 3

#define EPOLLONESHOT (1U << 30)
#define EPOLLET (1U << 31)
// The bits that describe how to report, never an event.
#define EP_PRIVATE_BITS (EPOLLONESHOT | EPOLLET)

// Sets watching sets: the deepest chain walked.
#define EP_MAX_NESTS 4
// INT_MAX / sizeof(epoll_event).
#define EP_MAX_EVENTS 178956970

extern "C" {
struct ctl_table;
struct eventpoll;
struct epitem;
struct timespec;

// User ABI: packed, 12 bytes.
struct epoll_event {
	u32 events;
	u64 data;
} __attribute__((packed));
static_assert(sizeof(epoll_event) == 12 && offsetof(epoll_event, data) == 4);

// Watches one user may hold across all sets (fs.epoll.max_user_watches).
extern int max_user_watches;
extern ctl_table epoll_table[];
extern const file_operations eventpoll_fops;

int eventpoll_init(void);
// The final release of a file that is watched by at least one set.
void eventpoll_release_file(file *file);
// Module interface: the item watching (file, fd) and the insertion of one; the caller holds
// the set's mutex.
epitem *ep_find(eventpoll *ep, file *file, int fd);
int ep_insert(eventpoll *ep, epoll_event *event, file *tfile, int fd);

long sys_epoll_create(int size);
long sys_epoll_create1(int flags);
long sys_epoll_ctl(int epfd, int op, int fd, epoll_event __user *event);
long sys_epoll_wait(int epfd, epoll_event __user *events, int maxevents, int timeout);
long sys_epoll_pwait(int epfd, epoll_event __user *events, int maxevents, int timeout,
		     const void __user *sigmask, size_t sigsetsize);
}

// Called by the last put of every file; most were never watched.
inline void eventpoll_release(file *file)
{
	if (likely(list_empty(&file->f_ep_links)))
		return;
	eventpoll_release_file(file);
}
