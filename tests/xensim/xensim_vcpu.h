// The simulated hypervisor's vcpus: which exist, the context each was given, which run. A
// vcpu brought up starts on a host thread of its own at the test's entry.
#pragma once

#include <functional>
#include <vector>

struct vcpu_guest_context;

namespace xensim {

struct vcpu_record {
	bool initialised = false;
	bool up = false;
	std::vector<unsigned char> context;  // the bytes of the last initialise
	int initialisations = 0;
};

struct vcpus {
	unsigned int count = 1;          // vcpus the domain has; is_up answers -ENOENT past them
	std::vector<vcpu_record> vcpu = std::vector<vcpu_record>(32);
	// The guest code a started vcpu runs on its host thread (the context's entry point).
	std::function<void(unsigned int vcpu)> entry;
};

vcpus &vcpu_state();
// Handles initialise, up, down and is_up; other vcpu operations are not its own.
bool vcpu_op(unsigned long cmd, unsigned int vcpu, void *arg, long &result);
// Waits for every vcpu thread started so far.
void join_vcpus();

}  // namespace xensim
