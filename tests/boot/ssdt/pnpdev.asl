/* A configurable Plug and Play device for the PnP boots: its current settings live in the
 * namespace, _SRS takes new ones, _DIS switches it off (_STA loses the enabled bit); two
 * dependent sets of a port range and an interrupt. */
DefinitionBlock ("", "SSDT", 2, "QUORV", "QPNPDEV", 1)
{
    Scope (\_SB)
    {
        Device (PNPT)
        {
            Name (_HID, EisaId ("QRV0B01"))
            Name (STAT, 0x0F)
            Name (CURR, ResourceTemplate ()
            {
                IO (Decode16, 0x0260, 0x0260, 0x08, 0x08)
                IRQNoFlags () {5}
            })
            Method (_STA) { Return (STAT) }
            Method (_CRS) { Return (CURR) }
            Method (_SRS, 1)
            {
                CURR = Arg0
                STAT = 0x0F
            }
            Method (_DIS) { STAT = 0x0D }
            Name (_PRS, ResourceTemplate ()
            {
                StartDependentFn (0x00, 0x00)
                {
                    IO (Decode16, 0x0260, 0x0260, 0x08, 0x08)
                    IRQNoFlags () {5,7}
                }
                StartDependentFn (0x01, 0x01)
                {
                    IO (Decode16, 0x0270, 0x0290, 0x10, 0x08)
                    IRQNoFlags () {3,4,10}
                }
                EndDependentFn ()
            })
        }
    }
}
