// The periodic tick (placeholder until the clock-event layer exists).

extern "C" {
void tick_init(void) {}
}
