// The time-stamp counter: the processor's measured speed.
#pragma once

extern "C" {
// Processor speed in kHz, 0 until calibrated.
extern unsigned int cpu_khz;
}
