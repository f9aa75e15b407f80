// Per-CPU areas (placeholder: the static per-CPU arrays serve until the per-CPU allocator).

extern "C" {
void setup_per_cpu_areas(void) {}
}
