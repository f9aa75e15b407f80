// Placeholder of system-call auditing: nothing is recorded, so nothing can fail.
#include <quorv/audit.h>

extern "C" {
int audit_socketcall(int, unsigned long *) { return 0; }
int audit_sockaddr(int, void *) { return 0; }
}
