// Where the loader's initrd lies: set by the architecture's start-up, taken by the unpacker.
// Kept apart so that what only reads these does not bring the unpacker along.
#include <quorv/initrd.h>

extern "C" {
unsigned long initrd_start;
unsigned long initrd_end;
int initrd_below_start_ok;
int real_root_dev;
}
