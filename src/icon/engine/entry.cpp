// The entry point of the module "veltrane-icon": the icon with the rasteriser.
#include "icon/icon.h"
#include "icon/icon_module.h"

extern "C" __attribute__((visibility("default"))) const veltrane::IconApi* veltrane_icon_api() {
    static const veltrane::IconApi api{veltrane::app_icon_rgba};
    return &api;
}
