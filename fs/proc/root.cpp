// /proc (placeholder until the pseudo file systems).

extern "C" {
void proc_root_init(void) {}
}
