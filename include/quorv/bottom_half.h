// Switching softirq processing (bottom halves) off and on for the current CPU.
#pragma once

extern "C" {
void local_bh_disable(void);
void local_bh_enable(void);
}
