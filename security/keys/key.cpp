// Key management (placeholder until the security issue).
#include <quorv/key.h>

extern "C" {
void key_init(void) {}
}
