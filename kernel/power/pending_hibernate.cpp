// Hibernation to disk, a placeholder until the image is written to swap and read back at boot.
#include <quorv/errno.h>
#include <quorv/suspend.h>

extern "C" {
static platform_hibernation_ops *hibernation_ops;

void hibernation_set_ops(platform_hibernation_ops *ops) { hibernation_ops = ops; }
int hibernate(void) { return -ENOSYS; }
// The firmware's NVS memory: nothing is registered, so there is nothing to save.
int hibernate_nvs_alloc(void) { return 0; }
void hibernate_nvs_free(void) {}
void hibernate_nvs_save(void) {}
void hibernate_nvs_restore(void) {}
}
