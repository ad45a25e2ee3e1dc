#include <cmath>
#include <cstdint>

#include "zlk/CameraBase.h"
#include "zlk/ThermistorTable.h"
#include "zlk/VendorRequests.h"

// The temperature of cameras whose controller reads a thermistor: a voltage
// divider with a series resistor, read by an 8-bit converter.

float CCameraBase::ReadThermistorTemp() {
    uint8_t reply[2] = {};
    fx3.VendorRequest(zlk_request::kThermistor, 0, 0, true, reply, sizeof reply);
    const uint16_t value = static_cast<uint16_t>(reply[0] | (reply[1] << 8));
    return ThermistorTempFrom((value >> 4) & 0xFF, 10.0);
}

float CCameraBase::ThermistorTempFrom(int32_t adc, double seriesKiloOhm) {
    if (adc < 0 || adc >= 256) {
        return thermistorTemp;
    }
    return ThermistorLookup(static_cast<float>(seriesKiloOhm * adc / (256 - adc)));
}

float CCameraBase::ThermistorLookup(double kiloOhm) {
    const float r = static_cast<float>(kiloOhm);
    float previous = static_cast<float>(kThermistorTable[0].kiloOhm);
    for (size_t i = 1; i < kThermistorTable.size(); ++i) {
        const float current = static_cast<float>(kThermistorTable[i].kiloOhm);
        // The entry brackets r when r lies between it and the one before.
        if (std::fabs((current - previous) * 0.5f) >= std::fabs(r - (previous + current) * 0.5f)) {
            const float lowerT = static_cast<float>(kThermistorTable[i - 1].celsius);
            const float upperT = static_cast<float>(kThermistorTable[i].celsius);
            const float t = (r - previous) * (upperT - lowerT) / (current - previous) + lowerT;
            if (t >= static_cast<float>(tempMin) && t <= static_cast<float>(tempMax)) {
                thermistorTemp = t;
            }
            return thermistorTemp;
        }
        previous = current;
    }
    return thermistorTemp;
}
