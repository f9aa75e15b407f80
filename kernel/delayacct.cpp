// Delay accounting (placeholder until tracing).

extern "C" {
void delayacct_init(void) {}
}
