// Bounce buffers (placeholder until they are built): no bio is bounced and no ISA pool is
// made, so a queue whose bounce limit lies below some page reaches that page directly; the
// drivers here map every page themselves.
#include <quorv/blkdev.h>

extern "C" {
void blk_queue_bounce(request_queue *, bio **) {}
int init_emergency_isa_pool(void) { return 0; }
}
