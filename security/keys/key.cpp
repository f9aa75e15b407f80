// Key management (placeholder until the security issue).

extern "C" {
void key_init(void) {}
}
