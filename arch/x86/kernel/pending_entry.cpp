// System V IPC, reached through the ipc multiplexer: message queues are refused until they
// exist.
#include <quorv/errno.h>
#include <quorv/syscalls.h>

extern "C" {
long sys_msgsnd(int, void __user *, size_t, int) { return -ENOSYS; }
long sys_msgrcv(int, void __user *, size_t, long, int) { return -ENOSYS; }
long sys_msgget(int, int) { return -ENOSYS; }
long sys_msgctl(int, int, void __user *) { return -ENOSYS; }
}
