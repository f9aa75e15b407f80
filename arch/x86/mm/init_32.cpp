// Boot memory handed to the page allocator (placeholder until the memory issue).

extern "C" {
void native_pagetable_setup_start(void *) {}
void native_pagetable_setup_done(void *) {}
}
