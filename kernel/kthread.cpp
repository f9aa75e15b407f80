// The kernel-thread daemon (placeholder until processes exist).

extern "C" {
int kthreadd(void *) { return 0; }
}
