// Task statistics (placeholder until tracing).

extern "C" {
void taskstats_init_early(void) {}
}
