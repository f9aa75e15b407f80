// Event descriptors: a 64-bit counter that tasks and the kernel (asynchronous I/O completion)
// add to and read from, for wakeups.
#pragma once

#include <quorv/types.h>

#define EFD_SEMAPHORE 1
#define EFD_CLOEXEC 0x80000
#define EFD_NONBLOCK 00004000
#define EFD_SHARED_FCNTL_FLAGS (EFD_CLOEXEC | EFD_NONBLOCK)
#define EFD_FLAGS_SET (EFD_SHARED_FCNTL_FLAGS | EFD_SEMAPHORE)

extern "C" {
struct file;
struct eventfd_ctx;

file *eventfd_file_create(unsigned int count, int flags);
// In-kernel users: a reference to a descriptor's counter, and adding to it (from interrupt
// context too); the amount added, or -EINVAL.
file *eventfd_fget(int fd);
eventfd_ctx *eventfd_ctx_fdget(int fd);
eventfd_ctx *eventfd_ctx_fileget(file *file);
eventfd_ctx *eventfd_ctx_get(eventfd_ctx *ctx);
void eventfd_ctx_put(eventfd_ctx *ctx);
int eventfd_signal(eventfd_ctx *ctx, int n);

long sys_eventfd2(unsigned int count, int flags);
long sys_eventfd(unsigned int count);
}
