// The full-state value type: property-list values (string, integer, real, Boolean, data, date,
// array, string-keyed dictionary) as plug-ins save and restore them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace wendlethorn::plugin {

class StateValue;

// A string-keyed dictionary that keeps its keys in insertion order, so that written files and
// comparisons are deterministic. Keys are unique; set() overwrites in place. Finding and setting
// a key take constant time on average (an index by key beside the ordered items), so building a
// dictionary of n keys takes time linear in n; erasing takes time linear in the size.
class StateDictionary {
public:
    using Item = std::pair<std::string, StateValue>;

    StateDictionary() = default;
    StateDictionary(std::initializer_list<Item> items);

    [[nodiscard]] const StateValue* find(std::string_view key) const noexcept;
    [[nodiscard]] bool contains(std::string_view key) const noexcept { return find(key); }
    void set(std::string key, StateValue value);
    bool erase(std::string_view key);

    // Defined after StateValue: clang instantiates the vector's members here otherwise, while
    // StateValue is still incomplete.
    using const_iterator = std::vector<Item>::const_iterator;
    [[nodiscard]] std::size_t size() const noexcept;
    [[nodiscard]] bool empty() const noexcept;
    [[nodiscard]] const_iterator begin() const noexcept;
    [[nodiscard]] const_iterator end() const noexcept;

    // Equal when both hold the same keys with equal values, in any order.
    friend bool operator==(const StateDictionary& a, const StateDictionary& b);

private:
    // Hashes std::string and std::string_view alike, so lookups by view need no copy.
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const noexcept {
            return std::hash<std::string_view>{}(key);
        }
    };

    std::vector<Item> items_;
    std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>> index_;
};

using StateArray = std::vector<StateValue>;
using StateData = std::vector<std::uint8_t>;

// A point in time as a property list stores it: seconds since 2001-01-01 00:00:00 UTC.
struct StateDate {
    double secondsSinceReferenceDate = 0.0;
    friend bool operator==(const StateDate&, const StateDate&) = default;
};

// One property-list value. Copies share the payload of strings, data, arrays and dictionaries,
// which are immutable once stored, so copying is a reference-count increment.
// The typed readers never throw: they return nothing for values of another kind.
class StateValue {
public:
    enum class Type { String, Integer, Real, Boolean, Data, Date, Array, Dictionary };

    StateValue() : StateValue(std::int64_t{0}) {}
    StateValue(std::string s);
    StateValue(const char* s) : StateValue(std::string(s)) {}
    StateValue(std::int64_t i) : value_(i) {}
    StateValue(int i) : value_(std::int64_t{i}) {}
    StateValue(double d) : value_(d) {}
    StateValue(bool b) : value_(b) {}
    StateValue(StateData data);
    StateValue(std::span<const std::uint8_t> bytes)
        : StateValue(StateData(bytes.begin(), bytes.end())) {}
    StateValue(StateDate date) : value_(date) {}
    StateValue(StateArray array);
    StateValue(StateDictionary dictionary);

    [[nodiscard]] Type type() const noexcept { return static_cast<Type>(value_.index()); }

    // Exact kinds.
    [[nodiscard]] const std::string* string() const noexcept;
    [[nodiscard]] const StateData* data() const noexcept;
    [[nodiscard]] const StateArray* array() const noexcept;
    [[nodiscard]] const StateDictionary* dictionary() const noexcept;
    [[nodiscard]] std::optional<StateDate> date() const noexcept;

    // Numbers: integers, reals and Booleans are all numbers, as in a property list.
    // Readable as an integer: an integer, a Boolean (0/1), or a finite real truncated toward
    // zero and limited to the 64-bit range.
    [[nodiscard]] std::optional<std::int64_t> asInteger() const noexcept;
    // Readable as a real: any number.
    [[nodiscard]] std::optional<double> asNumber() const noexcept;
    // Readable as a Boolean: a Boolean, or any number (non-zero is true).
    [[nodiscard]] std::optional<bool> asBoolean() const noexcept;

    friend bool operator==(const StateValue& a, const StateValue& b);

private:
    std::variant<std::shared_ptr<const std::string>, std::int64_t, double, bool,
                 std::shared_ptr<const StateData>, StateDate, std::shared_ptr<const StateArray>,
                 std::shared_ptr<const StateDictionary>>
        value_;
};

inline std::size_t StateDictionary::size() const noexcept {
    return items_.size();
}
inline bool StateDictionary::empty() const noexcept {
    return items_.empty();
}
inline StateDictionary::const_iterator StateDictionary::begin() const noexcept {
    return items_.begin();
}
inline StateDictionary::const_iterator StateDictionary::end() const noexcept {
    return items_.end();
}

} // namespace wendlethorn::plugin
