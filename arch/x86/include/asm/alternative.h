// Patching of instruction sequences for the processor found at boot.
#pragma once

extern "C" {
void alternative_instructions(void);
}
