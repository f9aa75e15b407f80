// What the keyboard tests share: the input world with the serio bus, kseriod's queue run by
// hand, a port whose writes a scripted device answers at once, and a handler recording events.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../input/input_world.h"
#include "../../../drivers/input/serio/serio_core.h"

#include <quorv/serio.h>
#include <quorv/slab.h>
#include <quorv/string.h>

inline void ps2kbd_world_once()
{
	input_world_once();
	static bool done;
	if (done)
		return;
	done = true;
	ASSERT_EQ(bus_register(&serio_bus), 0);
}

inline void run_serio_events()
{
	while (serio_handle_event())
		;
}

// A device behind a serio port (the bus frees the port when it goes): each byte written is
// logged and answered by the script.
struct scripted_device {
	serio *port = nullptr;
	std::vector<unsigned> written;
	std::function<std::vector<unsigned>(unsigned byte)> answer = [](unsigned) { return std::vector<unsigned>{}; };
	unsigned answer_flags = 0;  // what the port reports with each answer (SERIO_PARITY ...)
};

inline int scripted_write(serio *port, unsigned char byte)
{
	auto *d = (scripted_device *)port->port_data;
	d->written.push_back(byte);
	for (unsigned reply : d->answer(byte))
		serio_interrupt(port, reply, d->answer_flags);
	return 0;
}

inline void init_scripted_port(scripted_device *d, unsigned char type, bool writable)
{
	d->port = (serio *)kzalloc(sizeof(serio), GFP_KERNEL);
	d->port->port_data = d;
	d->port->id.type = type;
	d->port->write = writable ? scripted_write : nullptr;
	strlcpy(d->port->name, "test port", sizeof(d->port->name));
	strlcpy(d->port->phys, "isa0060/serio0", sizeof(d->port->phys));
}
