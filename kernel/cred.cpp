// Credentials (placeholder until processes exist).
#include <quorv/cred.h>

extern "C" {
void cred_init(void) {}
}
