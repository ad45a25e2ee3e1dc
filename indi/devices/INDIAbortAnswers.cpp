#include "indi/devices/INDIAbortAnswers.h"

uint64_t INDIAbortAnswers::asked(bool exposing) {
    ++asked_;
    if (exposing && firstForExposure_ == 0) {
        firstForExposure_ = asked_;
    }
    return asked_;
}

bool INDIAbortAnswers::answered() {
    if (answered_ == asked_) {
        return false;
    }
    ++answered_;
    return firstForExposure_ != 0 && answered_ >= firstForExposure_;
}

bool INDIAbortAnswers::lapsed(uint64_t abort) {
    if (answered_ >= abort) {
        return false;
    }
    answered_ = abort;
    return firstForExposure_ != 0 && abort >= firstForExposure_;
}
