/* The page list the relocation code receives, read by the code and filled by its caller; plain
 * macros, so that assembly includes it too. */
#pragma once

#define PA_CONTROL_PAGE 0
#define VA_CONTROL_PAGE 1
#define PA_PGD 2
#define PA_SWAP_PAGE 3
#define KEXEC_PAGE_LIST_WORDS 4
