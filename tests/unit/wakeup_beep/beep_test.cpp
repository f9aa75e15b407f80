// The wake-up program's beep against recorded ports: the timer programming, how long the
// speaker sounds and how long it is quiet, counted in writes to the delay port.
#include "../../../arch/x86/kernel/acpi/realmode/beep.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// What the speaker does, with the delay port's writes folded into lengths.
struct Sound {
	u32 hz;  // 0: quiet
	u32 us;
	bool operator==(const Sound &) const = default;
};

struct Ports {
	std::vector<Sound> sounds;
	u32 pending_us = 0;  // delay writes since the last speaker change
	u8 command = 0, latch_bytes = 0, speaker = 0;
	u16 divisor = 0;
	bool read_before_on = false;
	std::vector<const char *> faults;

	void settle()
	{
		if (!pending_us)
			return;
		u32 hz = (speaker & 3) == 3 ? 1193181 / divisor : 0;
		if (!sounds.empty() && sounds.back().hz == hz)
			sounds.back().us += pending_us;
		else
			sounds.push_back({hz, pending_us});
		pending_us = 0;
	}
};

Ports *ports;

u8 fake_inb(u16 port)
{
	if (port != 0x61)
		ports->faults.push_back("read of a port other than the speaker's");
	ports->read_before_on = true;
	return ports->speaker;
}

void fake_outb(u8 v, u16 port)
{
	Ports &p = *ports;
	switch (port) {
	case 0x80:
		p.pending_us++;
		return;
	case 0x43:
		p.settle();
		p.command = v;
		p.latch_bytes = 0;
		return;
	case 0x42:
		if (p.command != 0xb6 || p.latch_bytes >= 2)
			p.faults.push_back("divisor byte outside a channel 2 square-wave load");
		p.divisor = p.latch_bytes++ ? (u16)((p.divisor & 0xff) | v << 8) : v;
		return;
	case 0x61:
		p.settle();
		if (v == 3 && (p.latch_bytes != 2 || !p.read_before_on))
			p.faults.push_back("speaker on before the divisor and the dummy read");
		p.read_before_on = false;
		p.speaker = v;
		return;
	default:
		p.faults.push_back("write to an unexpected port");
	}
}

std::vector<Sound> beep(const char *pattern, Ports &p)
{
	ports = &p;
	const beep_io io = {fake_inb, fake_outb};
	beep_morse(&io, pattern);
	p.settle();
	return p.sounds;
}

TEST(WakeupBeep, PatternsBecomeTonesAndPauses)
{
	// 1193181 / 880 = 1355 and / 587 = 2032: the tones the timer really makes.
	constexpr u32 DOT = 1193181 / 1355, DASH = 1193181 / 2032;
	struct Case {
		const char *pattern;
		std::vector<Sound> sounds;
	} cases[] = {
		{BEEP_PATTERN,
		 {{DOT, 125000}, {0, 125000}, {DOT, 125000}, {0, 125000}, {DOT, 125000}, {0, 125000},
		  {DASH, 375000}, {0, 125000}}},
		{"-", {{DASH, 375000}, {0, 125000}}},
		// Anything else is a long pause, joined to the short one before it.
		{". .", {{DOT, 125000}, {0, 125000 + 375000}, {DOT, 125000}, {0, 125000}}},
		{"x", {{0, 375000}}},
		{"", {}},
	};
	for (const Case &c : cases) {
		Ports p;
		EXPECT_EQ(beep(c.pattern, p), c.sounds) << "pattern '" << c.pattern << "'";
		EXPECT_TRUE(p.faults.empty()) << "pattern '" << c.pattern << "': " << p.faults[0];
		EXPECT_EQ(p.speaker, 0) << "the speaker is left on after '" << c.pattern << "'";
	}
}

}  // namespace
