// Buffer heads (placeholder until the block layer exists).
#include <quorv/buffer_head.h>

extern "C" {
void buffer_init(void) {}
}
