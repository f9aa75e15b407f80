// Buffer heads (placeholder until the block issue).
#include <quorv/buffer_head.h>

extern "C" {
void buffer_init(void) {}
}
