// Reverse mapping (placeholder until the memory issue).

extern "C" {
void anon_vma_init(void) {}
}
