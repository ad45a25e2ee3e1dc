/*
 * Pairs each camera model's constexpr description with a creator function and loads those pairs
 * into a product table. zlkModelRegistrations builds the list of pairs. registerZlkModels walks
 * that list in order and hands each entry to the table's Register. It does not stop at a failure:
 * it collects one text line per problem, so one bad entry does not keep the others out. Duplicate
 * product ids are found here with a set of their own, apart from whatever the table itself does
 * with them.
 */
#include "zlk/models/ZlkModels.h"

#include <set>

#include "support/StringFormat.h"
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

// Each instantiation is a plain function with no arguments, so it fits ZlkModelRegistration::make.
// It takes ownership out of the pointer MakeCamera returns, through release, and hands it to a
// CameraPtr.
template <class Model>
CameraPtr makeModel() {
    return CameraPtr(MakeCamera<Model>().release());
}

}  // namespace

// Each info pointer targets a namespace-scope constexpr object, which has static storage. The
// pointers therefore stay valid after this vector is returned and copied.
std::vector<ZlkModelRegistration> zlkModelRegistrations() {
    return {
        {&kDod174IV.info, makeModel<CCamera174C>},
        {&kZor174OR.info, makeModel<CCamera174M>},
        {&kDod174IVCool.info, makeModel<CCamera174C_Cool>},
        {&kZor174ORCool.info, makeModel<CCamera174M_Cool>},
        {&kRar178ER.info, makeModel<CCamera178C>},
        {&kRar178ERCool.info, makeModel<CCamera178C_Cool>},
        {&kZev178OV.info, makeModel<CCamera178M>},
        {&kZev178OVCool.info, makeModel<CCamera178M_Cool>},
        {&kRur185AD.info, makeModel<CCamera185C>},
        {&kRur185ADCool.info, makeModel<CCamera185C_Cool>},
        {&kRuv224EV.info, makeModel<CCamera224C>},
        {&kRuv224EVCool.info, makeModel<CCamera224C_Cool>},
        {&kRuv226UV.info, makeModel<CCamera226C>},
        {&kZor290IR.info, makeModel<CCamera290C>},
        {&kVav290MM.info, makeModel<CCamera290M>},
        {&kZor290IRCool.info, makeModel<CCamera290C_Cool>},
        {&kVav290MMCool.info, makeModel<CCamera290M_Cool>},
        {&kVez136UZ.info, makeModel<CCamera136C>},
        {&kZur120AR.info, makeModel<CCamera120M>},
        {&kVir120ID.info, makeModel<CCamera120C>},
        {&kRar120URI.info, makeModel<CCamera120C_U3>},
        {&kZiz120IDO.info, makeModel<CCamera120M_U3>},
        {&dod130::kInfo, makeModel<CCamera130M>},
        {&kRez035AZ.info, makeModel<CCamera035M>},
        {&kVed035ER.info, makeModel<CCamera035C>},
        {&kDor030IV.info, makeModel<CCamera030C>},
        {&daz034::kInfo, makeModel<CCamera034C>},
        {&kVer071OR.info, makeModel<CCamera071C>},
        {&kZev031OD.info, makeModel<CCamera031C>},
        {&kDav031AZ.info, makeModel<CCamera031M>},
        {&kZod128IZ.info, makeModel<CCamera128C>},
        {&kVar094AD.info, makeModel<CCamera094C>},
        {&kVez252AZ.info, makeModel<CCamera252M>},
        {&kVuv299EZ.info, makeModel<CCamera299C>},
        {&kViz1600ER.info, makeModel<CCamera1600C>},
        {&kViz1600ERCool.info, makeModel<CCamera1600C_Cool>},
        {&kZiv1600EZ.info, makeModel<CCamera1600M>},
        {&kZiv1600EZCool.info, makeModel<CCamera1600M_Cool>},
    };
}

std::vector<std::string> registerZlkModels(ZlkProductTable& products,
                                           std::span<const ZlkModelRegistration> models) {
    std::vector<std::string> problems;
    std::set<uint16_t> registered;
    for (const ZlkModelRegistration& model : models) {
        const ZlkModelInfo& info = *model.info;
        // The insert's second is false when the id is already in the set. For example, two entries
        // with product id 0x035A give one duplicate line, raised on the second entry. That entry
        // is not skipped: it still goes to Register below.
        if (!registered.insert(info.productId).second) {
            problems.push_back(
                stringPrintf("the ZLK camera model %s (product id %04x) is "
                             "registered twice: the later one wins",
                             info.shortName, info.productId));
        }
        // Checked for every entry, duplicates included, so a single entry can add two lines: one
        // for the duplicate and one for the refusal.
        if (!products.Register(info, model.make)) {
            problems.push_back(
                stringPrintf("the ZLK camera model %s (product id %04x) could not "
                             "be registered: its camera cannot be opened",
                             info.shortName, info.productId));
        }
    }
    // Empty only when every entry had a distinct id and the table accepted each one.
    return problems;
}

// Uses a temporary list, which lives until the full expression ends and so outlasts the call.
std::vector<std::string> registerZlkModels(ZlkProductTable& products) {
    return registerZlkModels(products, zlkModelRegistrations());
}
