// The virtual consoles as other subsystems see them.
#pragma once

extern "C" {
// Unblanks the foreground virtual console.
void unblank_screen(void);
}
