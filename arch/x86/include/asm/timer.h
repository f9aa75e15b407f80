// Cycle counts per tick for the statistics that count in TSC cycles.
#pragma once

extern "C" {
// TSC cycles in one jiffy and in one user clock tick (USER_HZ 100); never 0 after the
// first delay calibration.
extern unsigned long cycles_per_jiffy;
extern unsigned long cycles_per_clock;
}
