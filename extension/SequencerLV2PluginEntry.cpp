// The sequencer shared object's entry point: the LV2 descriptor whose C callbacks forward to
// SequencerLV2Plugin.
#include "extension/LV2Descriptor.h"
#include "extension/SequencerLV2Plugin.h"

namespace {

const LV2_Descriptor kDescriptor =
    wendlethorn::extension::LV2Descriptor<wendlethorn::extension::SequencerLV2Plugin>::descriptor(
        wendlethorn::extension::kSequencerPluginURI);

} // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &kDescriptor : nullptr;
}
