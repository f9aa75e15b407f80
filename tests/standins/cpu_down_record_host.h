// Host stand-in of taking a CPU down through the generic hot-plug path: the CPUs asked for are
// recorded and leave the online set; the path itself (stop_machine, migrating tasks) is the
// hot-plug tests' own.
#pragma once

#include <vector>

std::vector<unsigned int> &host_cpus_taken_down();
