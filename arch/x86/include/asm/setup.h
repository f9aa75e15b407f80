// The kernel's copy of the zero page. The variable shares its name with its record type,
// so code that includes this header names the type as "struct boot_params".
#pragma once

#include <asm/bootparam.h>

extern "C" {
extern struct boot_params boot_params;
}
