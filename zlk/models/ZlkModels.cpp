#include "zlk/models/ZlkModels.h"

#include "zlk/ProductTable.h"
#include "zlk/models/Camera031.h"
#include "zlk/models/Camera034.h"
#include "zlk/models/Camera035.h"
#include "zlk/models/Camera071.h"
#include "zlk/models/Camera094.h"
#include "zlk/models/Camera120.h"
#include "zlk/models/Camera120U3.h"
#include "zlk/models/Camera128.h"
#include "zlk/models/Camera130.h"
#include "zlk/models/Camera136.h"
#include "zlk/models/Camera1600.h"
#include "zlk/models/Camera174.h"
#include "zlk/models/Camera178.h"
#include "zlk/models/Camera185.h"
#include "zlk/models/Camera224.h"
#include "zlk/models/Camera252.h"
#include "zlk/models/Camera290.h"
#include "zlk/models/Camera299.h"

namespace {

template <class Model>
void registerModel(ZlkProductTable& products, const ZlkModelInfo& info) {
    products.Register(info, [] { return CameraPtr(MakeCamera<Model>().release()); });
}

}  // namespace

void registerZlkModels(ZlkProductTable& products) {
    registerModel<CCamera174C>(products, kDod174IV.info);
    registerModel<CCamera174M>(products, kZor174OR.info);
    registerModel<CCamera174C_Cool>(products, kDod174IVCool.info);
    registerModel<CCamera174M_Cool>(products, kZor174ORCool.info);
    registerModel<CCamera178C>(products, kRar178ER.info);
    registerModel<CCamera178C_Cool>(products, kRar178ERCool.info);
    registerModel<CCamera178M>(products, kZev178OV.info);
    registerModel<CCamera178M_Cool>(products, kZev178OVCool.info);
    registerModel<CCamera185C>(products, kRur185AD.info);
    registerModel<CCamera185C_Cool>(products, kRur185ADCool.info);
    registerModel<CCamera224C>(products, kRuv224EV.info);
    registerModel<CCamera224C_Cool>(products, kRuv224EVCool.info);
    registerModel<CCamera226C>(products, kRuv226UV.info);
    registerModel<CCamera290C>(products, kZor290IR.info);
    registerModel<CCamera290M>(products, kVav290MM.info);
    registerModel<CCamera290C_Cool>(products, kZor290IRCool.info);
    registerModel<CCamera290M_Cool>(products, kVav290MMCool.info);
    registerModel<CCamera136C>(products, kVez136UZ.info);
    registerModel<CCamera120M>(products, kZur120AR.info);
    registerModel<CCamera120C>(products, kVir120ID.info);
    registerModel<CCamera120C_U3>(products, kRar120URI.info);
    registerModel<CCamera120M_U3>(products, kZiz120IDO.info);
    registerModel<CCamera130M>(products, dod130::kInfo);
    registerModel<CCamera035M>(products, kRez035AZ.info);
    registerModel<CCamera035C>(products, kVed035ER.info);
    registerModel<CCamera030C>(products, kDor030IV.info);
    registerModel<CCamera034C>(products, daz034::kInfo);
    registerModel<CCamera071C>(products, kVer071OR.info);
    registerModel<CCamera031C>(products, kZev031OD.info);
    registerModel<CCamera031M>(products, kDav031AZ.info);
    registerModel<CCamera128C>(products, kZod128IZ.info);
    registerModel<CCamera094C>(products, kVar094AD.info);
    registerModel<CCamera252M>(products, kVez252AZ.info);
    registerModel<CCamera299C>(products, kVuv299EZ.info);
    registerModel<CCamera1600C>(products, kViz1600ER.info);
    registerModel<CCamera1600C_Cool>(products, kViz1600ERCool.info);
    registerModel<CCamera1600M>(products, kZiv1600EZ.info);
    registerModel<CCamera1600M_Cool>(products, kZiv1600EZCool.info);
}
