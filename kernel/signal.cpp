// Signals (placeholder until processes exist).

extern "C" {
void signals_init(void) {}
}
