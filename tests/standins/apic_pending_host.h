// Host stand-in of the local APIC and IO-APIC services the MP table and the boot CPU's
// start-up call: processors are recorded, the APIC ID and logical destination are settable,
// and every set-up step is logged by name in call order.
#pragma once

#include <string>
#include <vector>

struct host_apic_processor {
	int apicid;
	int version;
};

struct host_apic_state {
	std::vector<host_apic_processor> processors;
	std::vector<std::string> calls;
	unsigned int apic_id = 0;         // what read_apic_id returns
	unsigned int ldr = 0;             // the logical destination register
	int uniprocessor_result = 0;      // APIC_init_uniprocessor's answer
};

host_apic_state &host_apic();
