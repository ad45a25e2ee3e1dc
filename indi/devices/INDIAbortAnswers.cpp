/*
 * Aborts waited for are numbered 1, 2, ... in the order asked. answered_ moves past them one
 * answer at a time, or jumps ahead when one lapses.
 */
#include "indi/devices/INDIAbortAnswers.h"

uint64_t INDIAbortAnswers::asked(bool exposing) {
    if (!exposing || exposureAbort_ != 0) {
        return 0;
    }
    exposureAbort_ = ++asked_;
    return exposureAbort_;
}

INDIAbortAnswers::Answer INDIAbortAnswers::answered() {
    if (answered_ == asked_) {
        return {};
    }
    ++answered_;
    return {answered_, exposureAbort_ != 0 && answered_ >= exposureAbort_};
}

bool INDIAbortAnswers::lapsed(uint64_t abort) {
    if (answered_ >= abort) {
        return false;
    }
    answered_ = abort;
    return abort == exposureAbort_;
}
