// The trap table (placeholder: the early interrupt table stays until traps are built).

extern "C" {
void trap_init(void) {}
}
