// The character devices' backing device, for tests that do not link the writeback machinery:
// nothing is set up.
#include <quorv/cdev.h>

extern "C" {
void chrdev_bdi_init(void) {}
}
