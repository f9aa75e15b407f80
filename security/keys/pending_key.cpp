// Key management (placeholder until keys exist).
#include <quorv/key.h>

extern "C" {
void key_init(void) {}
}
