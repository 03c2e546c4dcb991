// The instrument UI library's entry point: the LV2 UI descriptor whose C callbacks forward to
// InstrumentLV2UI.
#include "extension/ui/InstrumentLV2UI.h"
#include "extension/ui/LV2UIDescriptor.h"

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
    return wendlethorn::extension::LV2UIDescriptor<wendlethorn::extension::InstrumentLV2UI>::entry(
        index);
}
