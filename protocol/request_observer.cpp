/*
 * Holds one observer pointer for the whole program, null until installed.
 */
#include "protocol/request_observer.h"

namespace {
RequestObserver* installed = nullptr;
}

void request_observer_install(RequestObserver* observer) { installed = observer; }

RequestObserver* request_observer() { return installed; }
