/*
 * Maps each error kind to the short word used in log lines; a value outside the listed kinds falls
 * through the switch and reads as protocol.
 */
#include "indi/protocol/INDIError.h"

std::string_view indiErrorKindText(INDIErrorKind kind) {
    switch (kind) {
        case INDIErrorKind::timeOut:
            return "time-out";
        case INDIErrorKind::gone:
            return "gone";
        case INDIErrorKind::io:
            return "I/O";
        case INDIErrorKind::protocol:
            return "protocol";
        case INDIErrorKind::unsupported:
            return "unsupported";
    }
    return "protocol";
}
