// The instrument shared object's entry point: the LV2 descriptor whose C callbacks forward to
// InstrumentLV2Plugin.
#include "extension/InstrumentLV2Plugin.h"
#include "extension/LV2Descriptor.h"

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return wendlethorn::extension::LV2Descriptor<
        wendlethorn::extension::InstrumentLV2Plugin>::entry(index);
}
