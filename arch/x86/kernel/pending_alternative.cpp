// Instruction patching at boot (placeholder until the patcher exists: the generic sequences
// built into the image stay as they are, which is correct on every supported processor).
#include <asm/alternative.h>

extern "C" void alternative_instructions(void) {}
