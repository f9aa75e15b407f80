// Running a function while every other CPU spins with interrupts off.
#pragma once

extern "C" {
struct cpumask;
// The first non-zero result of fn, 0, or -ENOMEM.
int stop_machine(int (*fn)(void *), void *data, const cpumask *cpus);
// The same for a caller that made the threads and holds the hotplug lock.
int __stop_machine(int (*fn)(void *), void *data, const cpumask *cpus);
// Reference-counted creation of the "kstop" threads: 0 or -ENOMEM.
int stop_machine_create(void);
void stop_machine_destroy(void);
}
