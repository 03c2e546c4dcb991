// The sequencer UI library's entry point: the LV2 UI descriptor whose C callbacks forward to
// SequencerLV2UI.
#include "extension/ui/LV2UIDescriptor.h"
#include "extension/ui/SequencerLV2UI.h"

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
    return wendlethorn::extension::LV2UIDescriptor<wendlethorn::extension::SequencerLV2UI>::entry(
        index);
}
