// File locks. No lock can be taken yet, so an open file never holds one and its release has
// nothing to remove.
#include <quorv/fs.h>

extern "C" {
void locks_remove_flock(file *) {}
}
