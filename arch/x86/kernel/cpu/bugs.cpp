// Processor bug checks (placeholder until the processor issue).

extern "C" {
void check_bugs(void) {}
}
