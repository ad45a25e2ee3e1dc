#pragma once

#include <cstdint>

// The vendor requests of the cameras' USB controllers, with the request types and
// time-outs they are sent with.
namespace zlk_request {

constexpr uint8_t kOut = 0x40;  // vendor, device, host to device
constexpr uint8_t kIn = 0xC0;   // vendor, device, device to host
constexpr unsigned kCommandTimeoutMs = 200;
constexpr unsigned kTimeoutMs = 500;

constexpr uint8_t kRam = 0xA0;  // controller RAM; 0xE600 is the CPU control register
constexpr uint8_t kWriteSensor16 = 0xA6;
constexpr uint8_t kReadSensor16 = 0xA7;
constexpr uint8_t kBootEeprom = 0xA9;  // with data, through the flash loader program
constexpr uint8_t kFirmwareVersion = 0xAD;
constexpr uint8_t kLongExposureStart = 0xAE;
constexpr uint8_t kLongExposureStop = 0xAF;
constexpr uint8_t kGuideOn = 0xB0;      // wValue: the direction
constexpr uint8_t kGuideOff = 0xB1;     // wValue: the direction
constexpr uint8_t kCoolerDrive = 0xB2;  // wValue: the drive value, 255 off
constexpr uint8_t kUsb3Host = 0xB4;
constexpr uint8_t kFrameSize = 0xB5;  // wValue, wIndex: blocks of 48 KiB, high and low
constexpr uint8_t kWriteSensor8 = 0xB6;
constexpr uint8_t kReadSensor8 = 0xB7;
constexpr uint8_t kWriteI2c = 0xBA;
constexpr uint8_t kReadI2c = 0xBB;
constexpr uint8_t kReadFpga = 0xBC;
constexpr uint8_t kWriteFpga = 0xBD;
constexpr uint8_t kSelectFlash = 0xBE;
constexpr uint8_t kFlashWrite = 0xC2;
constexpr uint8_t kFlashRead = 0xC3;
constexpr uint8_t kFlashErase = 0xC4;
constexpr uint8_t kThermistor = 0xC7;  // two bytes, the ADC value in bits 4-11

constexpr uint16_t kCpuControl = 0xE600;

}  // namespace zlk_request
