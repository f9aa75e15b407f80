// Binary-coded decimal, as clock chips store their fields.
#pragma once

extern "C" {
unsigned bcd2bin(unsigned char val);
unsigned char bin2bcd(unsigned val);
}
