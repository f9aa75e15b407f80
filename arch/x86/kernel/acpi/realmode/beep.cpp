// The wake-up program's beep through the timer's channel 2 and the speaker gate.
#include "beep.h"

namespace {

constexpr u16 PIT_CHANNEL2 = 0x42, PIT_COMMAND = 0x43, SPEAKER = 0x61, DELAY_PORT = 0x80;
constexpr u8 CHANNEL2_SQUARE_WAVE = 0xb6;  // channel 2, low then high byte, mode 3, binary
constexpr u8 SPEAKER_ON = 0x03;             // gate and data
constexpr u32 PIT_HZ = 1193181;
constexpr u32 DOT_HZ = 880, DASH_HZ = 587;
constexpr u32 SHORT_US = 125000, LONG_US = 375000;

void beep_delay(const beep_io *io, u32 us)
{
	while (us--)
		io->outb(0, DELAY_PORT);
}

void beep_tone(const beep_io *io, u32 hz, u32 us)
{
	u32 divisor = PIT_HZ / hz;
	io->outb(CHANNEL2_SQUARE_WAVE, PIT_COMMAND);
	io->outb((u8)divisor, PIT_CHANNEL2);
	io->outb((u8)(divisor >> 8), PIT_CHANNEL2);
	(void)io->inb(SPEAKER);
	io->outb(SPEAKER_ON, SPEAKER);
	beep_delay(io, us);
	io->outb(0, SPEAKER);
}

}  // namespace

extern "C" void beep_morse(const beep_io *io, const char *pattern)
{
	for (; *pattern; pattern++) {
		if (*pattern == '.' || *pattern == '-') {
			bool dot = *pattern == '.';
			beep_tone(io, dot ? DOT_HZ : DASH_HZ, dot ? SHORT_US : LONG_US);
			beep_delay(io, SHORT_US);
		} else {
			beep_delay(io, LONG_US);
		}
	}
}
