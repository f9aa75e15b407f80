// Dirty-page writeback (placeholder until the memory issue).

extern "C" {
void page_writeback_init(void) {}
}
