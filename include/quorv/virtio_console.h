// The virtio console's hvc back end.
#pragma once

#include <quorv/types.h>

extern "C" {
// For guests that print before the virtio bus exists: console slot 0 with this output.
int virtio_cons_early_init(int (*put_chars)(u32 vtermno, const char *buf, int count));
// The driver on the virtio bus.
int virtio_cons_init(void);
}
