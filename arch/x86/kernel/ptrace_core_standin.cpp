// Weak twins of the generic tracing calls until the generic half is merged.
#include <quorv/errno.h>
#include <quorv/ptrace.h>

extern "C" {
__attribute__((weak)) int ptrace_request(task_struct *, long, long, long) { return -EIO; }
__attribute__((weak)) void ptrace_notify(int) {}
}
