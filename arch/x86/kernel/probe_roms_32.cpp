// Option-ROM probing (placeholder until the early platform code).
extern "C" {
void probe_roms(void) {}
}
