// No xen bus: programs that drive the store's ring and reply reader alone, where the store's
// first interrupt would otherwise reach device probing and the whole device model.
#include <quorv/xen/xenbus.h>

extern "C" void xenbus_probe(work_struct *) {}
