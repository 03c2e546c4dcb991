// The full-state value type.
#include "StateValue.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace wendlethorn::plugin {

// Implements a property-list value and the insertion-ordered dictionary that can nest inside it.
// The dictionary keeps its entries in items_ and maps each key to its position in index_, so a
// change to one has to be matched in the other. Strings, data, arrays and dictionaries sit behind
// shared pointers to const, and their readers return a pointer into that payload, or null for
// another kind. Numeric readers convert between integers, reals and Booleans, but equality
// compares kinds first, so integer 1 and real 1.0 differ.
StateDictionary::StateDictionary(std::initializer_list<Item> items) {
    // Going through set() settles repeated keys: the first occurrence fixes the position, the last
    // one the value.
    for (const auto& [key, value] : items) {
        set(key, value);
    }
}

const StateValue* StateDictionary::find(std::string_view key) const noexcept {
    const auto at = index_.find(key);
    // The pointer leads into items_, so adding or erasing a key can leave it dangling.
    return at == index_.end() ? nullptr : &items_[at->second].second;
}

void StateDictionary::set(std::string key, StateValue value) {
    if (const auto at = index_.find(key); at != index_.end()) {
        items_[at->second].second = std::move(value);
        return;
    }
    items_.emplace_back(std::move(key), std::move(value));
    try {
        // The key is read back from items_ because the parameter has already been moved from.
        index_.emplace(items_.back().first, items_.size() - 1);
    } catch (...) {
        items_.pop_back(); // keep the index and the items in step
        throw;
    }
}

bool StateDictionary::erase(std::string_view key) {
    const auto at = index_.find(key);
    if (at == index_.end()) {
        return false;
    }
    // Saved first, since erasing the index entry invalidates the iterator.
    const std::size_t position = at->second;
    index_.erase(at);
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(position));
    // Items behind the gap moved down one place: with a, b, c at 0, 1, 2, erasing b takes c from 2
    // to 1.
    for (auto& [name, itemPosition] : index_) {
        if (itemPosition > position) {
            --itemPosition;
        }
    }
    return true;
}

bool operator==(const StateDictionary& a, const StateDictionary& b) {
    if (a.size() != b.size()) {
        return false;
    }
    // Keys are unique and the sizes match, so checking one direction is enough.
    for (const auto& [key, value] : a) {
        const StateValue* other = b.find(key);
        if (!other || !(*other == value)) {
            return false;
        }
    }
    return true;
}

StateValue::StateValue(std::string s) : value_(std::make_shared<const std::string>(std::move(s))) {}
StateValue::StateValue(StateData data)
    : value_(std::make_shared<const StateData>(std::move(data))) {}
StateValue::StateValue(StateArray array)
    : value_(std::make_shared<const StateArray>(std::move(array))) {}
StateValue::StateValue(StateDictionary dictionary)
    : value_(std::make_shared<const StateDictionary>(std::move(dictionary))) {}

namespace {
// The pointer stays valid only while some StateValue still shares the payload.
template <typename T> const T* shared(const auto& variant) noexcept {
    const auto* p = std::get_if<std::shared_ptr<const T>>(&variant);
    return p ? p->get() : nullptr;
}
} // namespace

const std::string* StateValue::string() const noexcept {
    return shared<std::string>(value_);
}
const StateData* StateValue::data() const noexcept {
    return shared<StateData>(value_);
}
const StateArray* StateValue::array() const noexcept {
    return shared<StateArray>(value_);
}
const StateDictionary* StateValue::dictionary() const noexcept {
    return shared<StateDictionary>(value_);
}

std::optional<StateDate> StateValue::date() const noexcept {
    if (const auto* d = std::get_if<StateDate>(&value_)) {
        return *d;
    }
    return std::nullopt;
}

std::optional<std::int64_t> StateValue::asInteger() const noexcept {
    if (const auto* i = std::get_if<std::int64_t>(&value_)) {
        return *i;
    }
    if (const auto* b = std::get_if<bool>(&value_)) {
        return *b ? 1 : 0;
    }
    if (const auto* d = std::get_if<double>(&value_)) {
        if (std::isnan(*d)) {
            return std::nullopt;
        }
        // The limits are tested first because casting an out-of-range double is undefined;
        // infinities end up there too. 2^63 is one past the largest integer, hence >=, while -2^63
        // itself fits, hence the strict test below.
        constexpr double kLimit = 9223372036854775808.0; // 2^63
        if (*d >= kLimit) {
            return std::numeric_limits<std::int64_t>::max();
        }
        if (*d < -kLimit) {
            return std::numeric_limits<std::int64_t>::min();
        }
        // Drops the fraction, so -2.7 gives -2.
        return static_cast<std::int64_t>(*d);
    }
    return std::nullopt;
}

std::optional<double> StateValue::asNumber() const noexcept {
    if (const auto* i = std::get_if<std::int64_t>(&value_)) {
        // Beyond 2^53 in magnitude, the integer may be rounded to the nearest double.
        return static_cast<double>(*i);
    }
    if (const auto* b = std::get_if<bool>(&value_)) {
        return *b ? 1.0 : 0.0;
    }
    if (const auto* d = std::get_if<double>(&value_)) {
        return *d;
    }
    return std::nullopt;
}

std::optional<bool> StateValue::asBoolean() const noexcept {
    if (const auto* b = std::get_if<bool>(&value_)) {
        return *b;
    }
    if (const auto* i = std::get_if<std::int64_t>(&value_)) {
        return *i != 0;
    }
    if (const auto* d = std::get_if<double>(&value_)) {
        // Negative zero reads as false and NaN as true, since NaN compares unequal to zero.
        return *d != 0.0;
    }
    return std::nullopt;
}

bool operator==(const StateValue& a, const StateValue& b) {
    // type() is the variant's index cast to Type, so the enumerators must keep the order of the
    // variant's alternatives.
    if (a.type() != b.type()) {
        return false;
    }
    switch (a.type()) {
    case StateValue::Type::String:
        return *a.string() == *b.string();
    case StateValue::Type::Integer:
    case StateValue::Type::Boolean:
        return a.asInteger() == b.asInteger();
    case StateValue::Type::Real: {
        const double x = *a.asNumber(), y = *b.asNumber();
        // NaN matches NaN here, so a real holding it still equals its own copy.
        return x == y || (std::isnan(x) && std::isnan(y));
    }
    case StateValue::Type::Data:
        return *a.data() == *b.data();
    case StateValue::Type::Date:
        return a.date() == b.date();
    case StateValue::Type::Array:
        return *a.array() == *b.array();
    case StateValue::Type::Dictionary:
        return *a.dictionary() == *b.dictionary();
    }
    return false;
}

} // namespace wendlethorn::plugin
