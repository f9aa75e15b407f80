// The smallest world for log tests: the log state saved and restored around each test,
// consoles that record what they are given, and raw reads of the host ring.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host_kernel.h"
#include "security_host.h"
#include "slab_host.h"

#include <quorv/console.h>
#include <quorv/printk.h>
#include <quorv/syslog.h>

// A console that keeps every write; the record is the first member so a console pointer
// leads back to it.
struct recording_console {
	console con;
	std::string text;
	std::vector<std::string> writes;
	std::vector<std::string> setups;  // options of each setup call ("-" for none)
	int setup_result = 0;
	int unblanks = 0;

	explicit recording_console(const char *name, short flags = 0, short index = -1,
				   bool with_device = true);
	// Gives the console setup and unblank operations.
	void with_setup();
};

class log_fixture : public testing::Test {
protected:
	void SetUp() override;
	void TearDown() override;

	// The ring's raw text written since SetUp (markers and time stamps included).
	static std::string ring_since(unsigned mark);
	std::string ring() const { return ring_since(mark_); }

	unsigned mark_ = 0;

private:
	int saved_printk[4] = {};
	int saved_time = 0;
};
