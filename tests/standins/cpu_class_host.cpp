// Host twin of the CPU device class: the class record its users add attributes to, without
// the CPU devices, their hot-plug files or the CPU core they reach.
#include <quorv/cpu_dev.h>
#include <quorv/sysdev.h>

extern "C" {
sysdev_class cpu_sysdev_class = {.name = "cpu"};
}
