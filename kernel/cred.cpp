// Credentials (placeholder until processes exist).

extern "C" {
void cred_init(void) {}
}
