// Process identifiers (placeholder until processes exist).

extern "C" {
void pidhash_init(void) {}
void pidmap_init(void) {}
}
