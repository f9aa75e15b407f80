// Host twin of the uevent socket for programs that run without netlink: uevents reach no
// listener, and the netlink family stays out of the program.
#include <quorv/kobject.h>

extern "C" {
int kobject_uevent_broadcast(const char *, const char *, const kobj_uevent_env *) { return 0; }
}
