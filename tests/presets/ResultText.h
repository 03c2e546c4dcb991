// The error text of a result for test messages: empty for a success, so that a failure message
// may name it whatever the outcome.
#pragma once

#include "plugin/Error.h"

#include <string>

namespace wendlethorn::test {

template <class T> std::string errorText(const plugin::Result<T>& result) {
    return result.ok() ? std::string() : result.error().description();
}

} // namespace wendlethorn::test
