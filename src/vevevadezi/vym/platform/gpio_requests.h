// The GPIO and button driver requests and their records, as the board's
// drivers define them. Shared by the device code and the simulated board.
//
// "By value" requests carry their value in the ioctl argument itself; all
// others pass a pointer to the payload. Several requests are encoded as reads
// (0x80...) although they also send input; the numbers are the drivers' own.
#pragma once

#include <stdint.h>

namespace vym::platform {

namespace GpioRequest {
constexpr unsigned long SingleLed = 0x40040AA3;        // by value: LED state word of the single-LED interface
constexpr unsigned long Probe = 0x80040AA4;            // int: succeeds only on the single-LED interface
constexpr unsigned long PowerInputs = 0x80040AAE;      // int: bit 0 supply 1 present, bit 1 supply 2
constexpr unsigned long CardPresent = 0x80040AAF;      // int: memory card present
constexpr unsigned long HardwareWord = 0x80040AC1;     // int: asked at init, only success matters
constexpr unsigned long OutputsOn = 0x40040AC2;        // int mask
constexpr unsigned long OutputsOff = 0x40040AC3;       // int mask
constexpr unsigned long LedState = 0x80040AC5;         // LedPattern: word 0 in asked, out lit
constexpr unsigned long LedConfig = 0x80140AC9;        // LedPattern: word 0 sent as -1, returns the mask
constexpr unsigned long LedPattern = 0x40140ACA;       // LedPattern
constexpr unsigned long Counter = 0x80080ACB;          // int64: free-running counter in 1/100 s
constexpr unsigned long Display = 0x80140ACC;          // 20-byte display record
constexpr unsigned long PortLedMasks = 0x40240ACE;     // PortLedMaskRecord (hardware project 278)
constexpr unsigned long ButtonConfigRead = 0x80145C00; // ButtonConfig ("/dev/button")
constexpr unsigned long ButtonConfigWrite = 0x40145C01; // ButtonConfig
} // namespace GpioRequest

// An LED pattern (also the payload of the state and configuration requests).
struct LedPatternRecord {
  uint32_t leds;     // the LED bits concerned
  uint32_t pattern;  // steady: the bits of leds that are on; else bit i gives step i
  uint32_t stepMask; // 0 steady, else the steps of one cycle (3, 255, 1023)
  uint32_t repeat;   // 1 repeats the cycle without end, 0 runs it once
  uint32_t stepMs;   // length of one step, 0 the driver's default
};
static_assert(sizeof(LedPatternRecord) == 20, "the pattern record is 20 bytes");

// Port LED masks of hardware project 278: three groups.
struct PortLedMaskRecord {
  uint32_t masks[3];  // the LED bits concerned
  uint32_t values[3]; // which of them are lit
  uint32_t zero[3];
};
static_assert(sizeof(PortLedMaskRecord) == 36, "the port LED mask record is 36 bytes");

// The button driver's configuration: word 0 the button mask, words 2 and 3
// the driver's time values.
struct ButtonConfigRecord {
  uint32_t words[5];
};
static_assert(sizeof(ButtonConfigRecord) == 20, "the button configuration is 20 bytes");

// The display record: word 0 = first character << 24 | dot 2 << 16 | second
// character << 8 | dot 1; words 1 to 4 the blink setting.
struct DisplayRecord {
  uint32_t words[5];
};
static_assert(sizeof(DisplayRecord) == 20, "the display record is 20 bytes");

} // namespace vym::platform
