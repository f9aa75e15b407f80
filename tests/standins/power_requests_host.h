// The system's answers to a request to go down or to a SysRq key, recorded instead of carried
// out: programs that test who asks (a hypervisor's tool stack) rather than the power-off
// helper, the restart or the key's action. Reset before every test.
#pragma once

#include <string>
#include <vector>

struct host_power_record {
	std::vector<bool> poweroffs;  // orderly_poweroff calls, by their force argument
	int ctrl_alt_dels = 0;
	std::string sysrq_keys;       // handle_sysrq's keys, in order
};

host_power_record &host_power();
