/* Graphics adapters for the host tests: output switching with a full backlight (GFX0), POST
 * control without _SPD (GFX1), and POST control, a ROM and a backlight without _BQC (GFX2). */
DefinitionBlock ("", "SSDT", 2, "QUORV", "QVID", 1)
{
    Scope (\_SB)
    {
        Device (GFX0)
        {
            Method (_DOS, 1) { }
            Device (LCD0)
            {
                Name (_ADR, 0x0400)
                Method (_BCL) { Return (Package () { 100, 50, 0, 50, 100 }) }
                Method (_BCM, 1) { }
                Method (_BQC) { Return (100) }
            }
        }
        Device (GFX1)
        {
            Method (_VPO) { Return (Zero) }
            Method (_GPD) { Return (Zero) }
        }
        Device (GFX2)
        {
            Method (_VPO) { Return (Zero) }
            Method (_GPD) { Return (Zero) }
            Method (_SPD, 1) { }
            Method (_ROM, 2) { Return (Buffer (4) { }) }
            Device (OUT0)
            {
                Device (LCD1)
                {
                    Method (_BCL) { Return (Package () { 100, 50, 0, 50, 100 }) }
                    Method (_BCM, 1) { }
                }
            }
        }
    }
}
