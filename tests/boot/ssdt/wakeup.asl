/* Wake-up devices for the sleep boots: two sharing GPE 0x0B (S3 and S4), and a lid (a run-time
 * waker) on GPE 0x0C. Both GPEs have methods: 0x0B, a wake GPE only, stays off while running. */
DefinitionBlock ("", "SSDT", 2, "QUORV", "QWAKE", 1)
{
    Scope (\_GPE)
    {
        Method (_L0B) { }
        Method (_L0C) { }
    }
    Scope (\_SB)
    {
        Device (WKA0)
        {
            Name (_HID, "QRV0A01")
            Name (_PRW, Package () { 0x0B, 0x03 })
        }
        Device (WKB0)
        {
            Name (_HID, "QRV0A02")
            Name (_PRW, Package () { 0x0B, 0x04 })
        }
        Device (LID0)
        {
            Name (_HID, EisaId ("PNP0C0D"))
            Name (_PRW, Package () { 0x0C, 0x03 })
        }
    }
}
