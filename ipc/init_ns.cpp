// The host's IPC name space. Only data lives here, so that the boot name-space bundle can
// point at it without pulling in the IPC code; ipc_init fills it in.
#include <quorv/ipc.h>

extern "C" {
constinit ipc_namespace init_ipc_ns = {.count = {1}};
}
