// Host twin of the CPU device class: the class record its users add attributes to, without
// the CPU devices, their hot-plug files or the CPU core they reach; registering a CPU's
// device succeeds and makes no device.
#include <quorv/cpu_dev.h>
#include <quorv/sysdev.h>

extern "C" {
sysdev_class cpu_sysdev_class = {.name = "cpu"};

int register_cpu(cpu *, int) { return 0; }
void unregister_cpu(cpu *) {}
}
