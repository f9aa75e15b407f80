// The switch over every ring buffer: on, off, or off until reboot. Apart from the buffers
// themselves, so that the oops path reaches it without them.
#include <quorv/export.h>
#include <quorv/ring_buffer.h>

extern "C" {

int ring_buffer_flags = RB_BUFFERS_ON;
EXPORT_SYMBOL(ring_buffer_flags);

void tracing_on(void) { __atomic_or_fetch(&ring_buffer_flags, RB_BUFFERS_ON, __ATOMIC_SEQ_CST); }
void tracing_off(void) { __atomic_and_fetch(&ring_buffer_flags, ~RB_BUFFERS_ON, __ATOMIC_SEQ_CST); }
void tracing_off_permanent(void) { __atomic_or_fetch(&ring_buffer_flags, RB_BUFFERS_DISABLED, __ATOMIC_SEQ_CST); }
int tracing_is_on(void) { return __atomic_load_n(&ring_buffer_flags, __ATOMIC_SEQ_CST) == RB_BUFFERS_ON; }

}  // extern "C"
