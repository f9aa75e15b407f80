// Services the page cache calls before their owners exist: the backing-device registry.
#include <quorv/backing-dev.h>

extern "C" {

// The default device: dirty pages are counted and written back, nothing is read ahead.
backing_dev_info default_backing_dev_info = {};

int bdi_init(backing_dev_info *) { return 0; }
void bdi_destroy(backing_dev_info *) {}
}
