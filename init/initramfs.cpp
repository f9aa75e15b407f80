// The loader's initrd (placeholder until initramfs unpacking).
#include <quorv/initrd.h>

extern "C" {
unsigned long initrd_start;
unsigned long initrd_end;
int initrd_below_start_ok;
}
