// Host stand-in for the address-space services of exec: one argument region per address
// space, grown downwards on demand, its pages taken from the simulated RAM.
#pragma once

#include <string>

#include <quorv/mm.h>

// The string at addr in mm's argument pages ("" when unmapped).
std::string host_exec_string(mm_struct *mm, unsigned long addr);
// The lowest address the argument region may grow down to (0: only the mapping floor).
void host_exec_set_gup_floor(unsigned long addr);
// Calls of the mapping services after exec committed (none expected in refusals).
int host_exec_mapping_calls();
// Gives back mm's argument pages, for programs that run many requests on one simulated RAM.
void host_exec_release(mm_struct *mm);
