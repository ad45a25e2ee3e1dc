#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "usb/UsbBackend.h"
#include "zlk/CameraBase.h"
#include "zlk/ProductTable.h"
#include "zlk/ZlkTypes.h"

// What the ZLK... functions (ZlkInterface.h) do, held by one object: the list of
// cameras the last enumeration found, the table of camera IDs (0..127) with their
// open camera objects and the product table that makes the objects. The
// functions forward to the installed object; a test installs one of its own,
// with a product table of its own, over a fake USB backend.
//
// A camera ID stays with a camera for as long as the camera stays on the same
// USB port (its path, "bus20.port:1,2,"); new cameras take the lowest free IDs.
//
// Any thread. Enumeration, open and close take turns; the table itself is locked
// only long enough to find, put in or take out an object, so no camera's call
// waits while another camera is opened, asked for its firmware or closed (a
// camera leaves the table before it is closed). Camera objects are shared: a
// call in flight keeps its object alive when another thread closes the camera
// meanwhile. Calls for one camera are meant to come from one thread at a time.
class ZlkLibrary {
  public:
    static constexpr int32_t kMaxCameras = 128;
    static constexpr const char* kVersion = "1, 13, 0, 9";

    // Enumerations look at the installed USB backend (usb/UsbBackend.h), through
    // which the camera objects open their devices too.
    explicit ZlkLibrary(std::shared_ptr<ZlkProductTable> products);
    ~ZlkLibrary();
    ZlkLibrary(const ZlkLibrary&) = delete;
    ZlkLibrary& operator=(const ZlkLibrary&) = delete;

    // Lists the cameras attached now, closes open cameras that went away, and
    // re-assigns the IDs. 0 when the USB system cannot be listed (the ID table then
    // stays as it was).
    int32_t Enumerate();
    int32_t CameraProperty(ZLKCameraInfo* info, int32_t index);
    int32_t Open(int32_t id);
    int32_t Close(int32_t id);
    int32_t Init(int32_t id);

    int32_t ControlCount(int32_t id, int32_t* count);
    int32_t ControlCapsAt(int32_t id, int32_t index, ZLKControlCaps* caps);
    int32_t GetControl(int32_t id, int32_t type, long* value, int32_t* autoValue);
    int32_t SetControl(int32_t id, int32_t type, long value, int32_t autoValue);

    int32_t SetROIFormat(int32_t id, int32_t width, int32_t height, int32_t bin, int32_t type);
    int32_t GetROIFormat(int32_t id, int32_t* width, int32_t* height, int32_t* bin, int32_t* type);
    int32_t SetStartPos(int32_t id, int32_t x, int32_t y);
    int32_t GetStartPos(int32_t id, int32_t* x, int32_t* y);
    int32_t DropCount(int32_t id, int32_t* count);
    int32_t LoadDark(int32_t id, const char* path);
    int32_t ClearDark(int32_t id);

    int32_t StartVideo(int32_t id);
    int32_t StopVideo(int32_t id);
    int32_t VideoData(int32_t id, uint8_t* buffer, long size, int32_t waitMs);
    int32_t StartExposure(int32_t id);
    int32_t StopExposure(int32_t id);
    int32_t ExposureStatus(int32_t id, int32_t* status);
    int32_t DataAfterExposure(int32_t id, uint8_t* buffer, long size);

    int32_t PulseGuide(int32_t id, int32_t direction, bool on);
    int32_t ReadCameraID(int32_t id, uint64_t* cameraId);
    int32_t WriteCameraID(int32_t id, const uint8_t* cameraId);
    int32_t ModelValues(int32_t id, int32_t* a, int32_t* b, int32_t* c, int32_t* d);

    // Bytes of one frame in the camera's current format: width x height x the
    // bytes of a pixel of its output type.
    static int64_t FrameBytes(const CCameraBase& camera);

  private:
    using Camera = std::shared_ptr<CCameraBase>;

    struct Listed {
        std::string path;
        uint16_t productId = 0;
    };
    struct Slot {
        std::string path;  // empty: a free ID
        Camera camera;     // null: not open
    };

    // The camera's object for a call: 2 for a bad or unassigned ID, 4 when the
    // camera is not open, else 0 with *camera set.
    int32_t Lookup(int32_t id, Camera* camera) const;
    // Runs `call` on the camera's object (kept alive for the call) and returns its
    // code; Lookup's code, without calling, when there is no object; 12
    // (kZlkCameraGone) once a transfer has found the camera's device unplugged.
    template <class Call>
    int32_t WithCamera(int32_t id, Call&& call) const {
        Camera camera;
        if (const int32_t code = Lookup(id, &camera)) {
            return code;
        }
        const int32_t code = call(*camera);
        return camera->fx3.Gone() ? kZlkCameraGone : code;
    }
    // With changeMutex_ held.
    int32_t OpenChanging(int32_t id, bool keepOnFailure);
    int32_t CloseChanging(int32_t id);
    // With both locks held: moves the slot's object (if any) to `closing`.
    void TakeLocked(Slot& slot, std::vector<Camera>& closing);
    void ResyncLocked(std::vector<Camera>& closing);
    // Without the table's lock: closes the objects taken out of the table.
    static void CloseTaken(std::vector<Camera>& closing);
    bool CameraAnswers(CCameraBase& camera);
    bool IsListed(const std::string& path) const;

    const std::shared_ptr<ZlkProductTable> products_;

    // Held across an enumeration, open or close (and a description, which opens
    // for the moment); guards listed_. Taken before mutex_.
    std::mutex changeMutex_;
    std::vector<Listed> listed_;
    // Guards slots_, which is changed only with changeMutex_ held as well (so
    // that code holding only that lock may read it).
    mutable std::mutex mutex_;
    std::array<Slot, kMaxCameras> slots_;
};

// The object the ZLK... functions use; one over the process-wide product table
// and the installed USB backend until another is installed.
std::shared_ptr<ZlkLibrary> zlkLibrary();
// Installs `library` (null: back to the default) and returns the previous one.
std::shared_ptr<ZlkLibrary> installZlkLibrary(std::shared_ptr<ZlkLibrary> library);
