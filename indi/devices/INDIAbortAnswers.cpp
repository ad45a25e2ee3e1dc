#include "indi/devices/INDIAbortAnswers.h"

uint64_t INDIAbortAnswers::asked(bool exposing) {
    if (!exposing || exposureAbort_ != 0) {
        return 0;
    }
    exposureAbort_ = ++asked_;
    return exposureAbort_;
}

bool INDIAbortAnswers::answered() {
    if (answered_ == asked_) {
        return false;
    }
    ++answered_;
    return exposureAbort_ != 0 && answered_ >= exposureAbort_;
}

bool INDIAbortAnswers::lapsed(uint64_t abort) {
    if (answered_ >= abort) {
        return false;
    }
    answered_ = abort;
    return abort == exposureAbort_;
}
