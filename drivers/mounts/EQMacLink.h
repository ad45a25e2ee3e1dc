#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// The exchange with EQMac, the separate mount-control application: each guide
// pulse goes to it as one message, which it answers once the mount has been told.
// The message travels through an EQMacMessenger; this platform's own messenger
// has no way to reach EQMac and reports it as not running. Tests install a fake.

// A four-character code as the 32-bit number of its bytes, first byte highest.
constexpr uint32_t fourCharCode(const char (&code)[5]) {
    return uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 |
           uint32_t(uint8_t(code[2])) << 8 | uint32_t(uint8_t(code[3]));
}

inline constexpr uint32_t kEQMacEventClass = fourCharCode("phdG");
inline constexpr uint32_t kEQMacEventID = fourCharCode("evGD");

// Send statuses and result codes the guide port tells apart.
inline constexpr int16_t kEQMacSent = 0;
inline constexpr int16_t kEQMacNotRunning = -600;
inline constexpr int16_t kEQMacNoMount = -1;

// The setting that names the application addressed, and its default.
inline constexpr const char* kEQMacTargetKey = "eqmacTarget";
inline constexpr const char* kEQMacDefaultTarget = "org.velmopilot.eqmac";

struct EQMacGuideMessage {
    std::string target;  // identifier of the application addressed
    uint32_t eventClass = kEQMacEventClass;
    uint32_t eventID = kEQMacEventID;
    double ra = 0;   // parameter 'prEW': signed seconds, positive west
    double dec = 0;  // parameter 'prNS': signed seconds, positive north
};

struct EQMacReply {
    // kEQMacSent when the message was delivered and answered, else the reason it
    // was not (kEQMacNotRunning, a time-out, ...).
    int16_t status = kEQMacSent;
    // The result code 'prRC' of the answer, when it carried one: kEQMacNoMount when
    // EQMac has no mount.
    std::optional<int16_t> resultCode;
};

class EQMacMessenger {
  public:
    virtual ~EQMacMessenger() = default;
    // Delivers the message and waits for the answer. Calls never overlap.
    virtual EQMacReply send(const EQMacGuideMessage& message) = 0;
};

// The messenger of this platform: sends nothing and reports kEQMacNotRunning.
class UnavailableEQMacMessenger final : public EQMacMessenger {
  public:
    EQMacReply send(const EQMacGuideMessage&) override { return {kEQMacNotRunning, {}}; }
};

// Installs the messenger every exchange uses and returns the one before;
// nullptr brings back UnavailableEQMacMessenger.
std::shared_ptr<EQMacMessenger> setEQMacMessenger(std::shared_ptr<EQMacMessenger> messenger);

// Sends one guide pulse (signed seconds) to the application the kEQMacTargetKey
// setting names and waits for the answer: kEQMacSent, else the send status.
// One exchange runs at a time; callers on other threads wait for it.
int16_t eqmacSendGuidePulse(double ra, double dec);

// Whether EQMac answers and has a mount, found with a pulse of 0 s on both axes.
// Only a delivered and answered message whose result code is not kEQMacNoMount
// counts; a failure is logged ("EQMac is not running", "Not connected to a
// mount", or the send status).
bool eqmacCheckConnection();

// The result code of the last exchange: 0 when it failed or its answer carried
// none.
int16_t eqmacLastResultCode();
