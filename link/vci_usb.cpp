// What both backends of CVciUsb share: making one and its closing steps.
#include "link/vci_usb.h"

#include <utility>

CVciUsb::CVciUsb(std::string location) : location_(std::move(location)), native_(NewNative()) {}

CVciUsb::~CVciUsb() {
    CloseBulkOut();
    CloseBulkIn();
    CloseDevice();
}
