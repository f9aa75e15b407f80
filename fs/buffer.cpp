// Buffer heads (placeholder until the block issue).

extern "C" {
void buffer_init(void) {}
}
