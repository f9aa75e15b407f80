// Kernel profiling (placeholder until tracing).

extern "C" {
int profile_init(void) { return 0; }
}
