// The real-mode trampoline for secondary CPUs (placeholder until SMP bring-up).

extern "C" {
void reserve_trampoline_memory(void) {}
}
