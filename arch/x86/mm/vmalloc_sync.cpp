// Copying the kernel's vmalloc entries into every page directory.
#include <quorv/vmalloc.h>

extern "C" {
// The kernel's middle directories are shared by every page directory (each new directory
// takes the kernel's entries when it is made), so a new vmalloc mapping is seen everywhere.
void vmalloc_sync_all(void) {}
}
