// Running a function while every other CPU spins with interrupts off.
#pragma once

extern "C" {
struct cpumask;
int stop_machine(int (*fn)(void *), void *data, const cpumask *cpus);
}
