// The sequencer shared object's entry point: the LV2 descriptor whose C callbacks forward to
// SequencerLV2Plugin.
#include "extension/LV2Descriptor.h"
#include "extension/SequencerLV2Plugin.h"

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return wendlethorn::extension::LV2Descriptor<wendlethorn::extension::SequencerLV2Plugin>::entry(
        index);
}
