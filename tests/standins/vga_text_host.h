// The colour text window (physical 0xb8000) at its place in the direct mapping, backed by
// host memory: code that writes the screen through __va runs on the host unchanged.
#pragma once

#include <cstdint>
#include <string>

constexpr unsigned host_vga_columns = 80, host_vga_rows = 25;

// Maps the window (once a process), clears it and returns its first cell.
volatile uint16_t *host_vga_text_reset();
// The characters of a row, as written (the attribute byte dropped).
std::string host_vga_row(unsigned row);
// The cell at a column of a row, attribute included.
uint16_t host_vga_cell(unsigned column, unsigned row);
