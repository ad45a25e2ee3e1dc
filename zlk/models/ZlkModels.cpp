#include "zlk/models/ZlkModels.h"

#include "zlk/ProductTable.h"
#include "zlk/models/Camera120.h"
#include "zlk/models/Camera178.h"

namespace {

template <class Model, const Zir178Row& Row>
void registerZir178(ZlkProductTable& products) {
    products.Register(Row.info, [] { return CameraPtr(MakeCamera<Model>().release()); });
}

}  // namespace

void registerZlkModels(ZlkProductTable& products) {
    registerZir178<CCamera178C, kRar178ER>(products);
    registerZir178<CCamera178C_Cool, kRar178ERCool>(products);
    registerZir178<CCamera178M, kZev178OV>(products);
    registerZir178<CCamera178M_Cool, kZev178OVCool>(products);
    products.Register(kZur120AR.info,
                      [] { return CameraPtr(MakeCamera<CCamera120M>().release()); });
    products.Register(kVir120ID.info,
                      [] { return CameraPtr(MakeCamera<CCamera120C>().release()); });
}
