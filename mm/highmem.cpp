// High-memory page addresses (placeholder until the memory issue).

extern "C" {
void page_address_init(void) {}
}
