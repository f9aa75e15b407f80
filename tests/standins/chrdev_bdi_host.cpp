// The character devices' backing device, for tests that do not link the writeback machinery:
// nothing is set up. Weak, so that a test linking it gets the real one.
#include <quorv/cdev.h>

extern "C" {
__attribute__((weak)) void chrdev_bdi_init(void) {}
}
