// Names and descriptions of the plug-in model's errors.
#include "plugin/Error.h"

namespace wendlethorn::plugin {

// Turns error codes into their names and whole errors into text for people. An error's own message
// wins; only an empty one falls back to the code's name and number.
const char* toString(ErrorCode code) noexcept {
    switch (code) {
    case ErrorCode::invalidFormat:
        return "invalidFormat";
    case ErrorCode::formatNotSupported:
        return "formatNotSupported";
    case ErrorCode::invalidPropertyValue:
        return "invalidPropertyValue";
    case ErrorCode::outOfMemory:
        return "outOfMemory";
    case ErrorCode::uninitialized:
        return "uninitialized";
    case ErrorCode::tooManyFramesToProcess:
        return "tooManyFramesToProcess";
    case ErrorCode::componentNotFound:
        return "componentNotFound";
    case ErrorCode::instantiationFailed:
        return "instantiationFailed";
    case ErrorCode::unsupportedOption:
        return "unsupportedOption";
    case ErrorCode::presetNotFound:
        return "presetNotFound";
    case ErrorCode::notAUserPreset:
        return "notAUserPreset";
    case ErrorCode::observerTableFull:
        return "observerTableFull";
    }
    // Reached by a value that matches no enumerator, such as 0 cast to ErrorCode.
    return "unknown error";
}

std::string Error::description() const {
    if (!message.empty()) {
        return message;
    }
    // For example, formatNotSupported with no message reads "formatNotSupported (-1002)". The
    // std::string comes first because two character pointers cannot be added.
    return std::string(toString(code)) + " (" + std::to_string(static_cast<int>(code)) + ")";
}

} // namespace wendlethorn::plugin
